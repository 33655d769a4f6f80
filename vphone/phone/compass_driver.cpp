// The compass driver, "/dev/compass_dev": the client's activations (the
// scenario's schedule), the chip's registers (the MZ3107 of chip.cpp, or the
// combined chip of combo.cpp when the accelerometer names it) and the reports.
//
// The waits for an open and a close block, as a kernel driver's do, unless the
// descriptor was opened with O_NONBLOCK: such a wait answers EAGAIN at once
// when its event has not come yet.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/driver_codes.h"
#include "vphone/phone/drivers.h"

namespace vphone::internal {
namespace {

int wait_open(Lock& lock, State& s, int32_t* openState, bool nonBlocking) {
  Caller caller(lock);
  const size_t index = s.nextActivation;
  const bool scheduled = index < s.scenario.activations.size();
  const Micros wake = scheduled ? to_micros(s.scenario.activations[index].open) : kNoWake;
  if (nonBlocking && wake > now()) {
    trace("wait-open EAGAIN");
    return fail(EAGAIN);
  }
  switch (wait_in_clock(lock, caller.get(), wake, WaitKind::Driver)) {
    case WaitEnd::Woken:
      break;
    case WaitEnd::Interrupted:
      // Neither an open nor a close: the activation stays where it was.
      trace("wait-open interrupted");
      return fail(EINTR);
    case WaitEnd::Ended:
      trace("wait-open ended");
      return fail(ECANCELED);
  }
  const Activation& a = s.scenario.activations[index];
  s.nextActivation = index + 1;
  s.currentActivation = index;
  // The driver writes the open state only for an open: a wait that ends
  // without one leaves the caller's value as it was.
  if (a.opened) {
    if (openState != nullptr) *openState = 1;
    s.openSince = now();
  }
  trace("wait-open %d", a.opened ? 1 : 0);
  return 0;
}

int wait_close(Lock& lock, State& s, bool nonBlocking) {
  Caller caller(lock);
  // Without an activation in progress the wait lasts until the next client
  // has come and gone.
  std::optional<size_t> index = s.currentActivation;
  if (nonBlocking) {
    const size_t next = index ? *index : s.nextActivation;
    const bool due = next < s.scenario.activations.size() && to_micros(s.scenario.activations[next].close) <= now();
    if (!due) {
      trace("wait-close EAGAIN");
      return fail(EAGAIN);
    }
  }
  if (!index && s.nextActivation < s.scenario.activations.size()) index = s.nextActivation++;
  s.currentActivation = index;
  const Micros wake = index ? to_micros(s.scenario.activations[*index].close) : kNoWake;
  switch (wait_in_clock(lock, caller.get(), wake, WaitKind::Driver)) {
    case WaitEnd::Woken:
      break;
    case WaitEnd::Interrupted:
      trace("wait-close interrupted");
      return fail(EINTR);
    case WaitEnd::Ended:
      trace("wait-close ended");
      return fail(ECANCELED);
  }
  s.currentActivation.reset();
  if (s.openSince) {
    s.openIntervals.emplace_back(*s.openSince, now());
    s.openSince.reset();
  }
  trace("wait-close");
  return 0;
}

int set_orientation(State& s, const void* arg) {
  if (arg == nullptr) return fail(EFAULT);
  RecordedReport r;
  r.time = now();
  std::memcpy(r.values.data(), arg, kOrientationReportSize);
  r.truth = truth_now(s);
  r.phone = phone_attitude_now(s);
  if (s.openSince) {
    r.openedAt = *s.openSince;
  } else if (!s.openIntervals.empty() && s.openIntervals.back().second == r.time) {
    r.openedAt = s.openIntervals.back().first;
  }
  if (s.keepReports) s.reports.push_back(r);
  trace("report %d %d %d %d %d %d %d %d %d %d %d %d", r.values[0], r.values[1], r.values[2], r.values[3], r.values[4],
        r.values[5], r.values[6], r.values[7], r.values[8], r.values[9], r.values[10], r.values[11]);
  if (s.reportSink) s.reportSink(r);
  return 0;
}

int write_registers(State& s, void* arg) {
  if (arg == nullptr) return fail(EFAULT);
  auto* bytes = static_cast<uint8_t*>(arg);
  const int n = static_cast<int>(bytes[0]) - 1;
  if (n < 1 || n > static_cast<int>(kRegisterTransferMaxData)) return fail(EINVAL);
  const uint8_t first = bytes[1];
  const uint8_t* data = bytes + 2;
  const bool dac_search = n == 3 && first == kRegDacX && data[0] == 0 && data[1] == 0 && data[2] == 0;
  if (dac_search) ++s.dacSearches;
  if (tracing()) trace("write %02X %s%s", first, hex_bytes(data, n).c_str(), dac_search ? " dac-search" : "");
  if (!s.combo) {
    std::array<uint8_t, kRegisterTransferMaxData> copy{};
    std::memcpy(copy.data(), data, static_cast<size_t>(n));
    chip_write(s.chip, s.scenario.device.chip, first, copy.data(), n, chip_environment(s), s.chipRng);
  }
  return 0;
}

int read_registers(State& s, void* arg) {
  if (arg == nullptr) return fail(EFAULT);
  auto* bytes = static_cast<uint8_t*>(arg);
  const int n = bytes[0];
  if (n < 1 || n > static_cast<int>(kRegisterTransferMaxData)) return fail(EINVAL);
  const uint8_t first = bytes[1];
  std::array<uint8_t, kRegisterTransferMaxData> out{};
  if (s.combo) {
    // The output registers hold the latest conversion of the field.
    const ComboConfig& cfg = s.scenario.combo;
    const int64_t k = combo_conversion_at(cfg, now());
    if (k != s.comboConversion) {
      s.comboConversion = k;
      s.comboValues = combo_values(cfg, field_at(s, combo_conversion_time(cfg, k)), s.comboRng);
    }
    combo_registers(s.comboValues, first, out.data(), n);
  } else {
    chip_read(s.chip, s.scenario.device.chip, first, out.data(), n, now());
  }
  std::memcpy(bytes + 1, out.data(), static_cast<size_t>(n));
  if (tracing()) trace("read %02X %s", first, hex_bytes(out.data(), n).c_str());
  return 0;
}

}  // namespace

int compass_request(Lock& lock, State& s, const OpenDevice& d, unsigned long request, void* arg) {
  const bool nonBlocking = (d.flags & O_NONBLOCK) != 0;
  switch (request) {
    case COMPASS_WAIT_OPEN:
      return wait_open(lock, s, static_cast<int32_t*>(arg), nonBlocking);
    case COMPASS_WAIT_CLOSE:
      return wait_close(lock, s, nonBlocking);
    case COMPASS_SET_ORIENTATION:
      return set_orientation(s, arg);
    case COMPASS_RESET:
      if (!s.combo) chip_reset(s.chip);
      trace("reset");
      return 0;
    case COMPASS_WRITE:
      return write_registers(s, arg);
    case COMPASS_READ:
      return read_registers(s, arg);
    default:
      return fail(ENOTTY);
  }
}

}  // namespace vphone::internal
