// The board information file as the kernel (or anything that replaced it)
// may present it: any bytes. Reading the "board_id" entry must stay inside its
// buffers and end, and the value must select one of the three matrices.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/board_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen needs a writable buffer of at least one byte.
  char* copy = static_cast<char*>(std::malloc(size + 1));
  if (copy == nullptr) return 0;
  std::memcpy(copy, data, size);
  FILE* file = fmemopen(copy, size == 0 ? 1 : size, "r");
  if (file != nullptr) {
    char value[kAppInfoLineSize];
    std::memset(value, 'x', sizeof value);
    value[sizeof value - 1] = '\0';
    if (read_app_info_stream(file, "board_id", 8, value, sizeof value) == 0) {
      if (std::memchr(value, '\0', sizeof value) == nullptr) std::abort();
      const int16_t* m = board_matrix_for_value(value);
      if (m != kBoardMatrixK3100 && m != kBoardMatrixK3200 && m != kBoardMatrixOther) std::abort();
    }
    std::fclose(file);
  }
  std::free(copy);
  return 0;
}
