# orientd for older Android trees (Android.mk): the same module as Android.bp.
# The source list must name the daemon's sources exactly as CMake builds them
# (a test of the host build compares the two).
LOCAL_PATH := $(call my-dir)
include $(CLEAR_VARS)
LOCAL_MODULE := orientd
LOCAL_MODULE_TAGS := optional
LOCAL_MULTILIB := 32
LOCAL_CPPFLAGS := -std=c++17 -fno-exceptions -fno-rtti
LOCAL_CFLAGS := -Wall -Wextra -Werror -ffp-contract=off -DORIENTD_PROPERTY_SERVICE=1
LOCAL_C_INCLUDES := $(LOCAL_PATH)
LOCAL_SRC_FILES := \
    compasslib/accel_calibration.cpp \
    compasslib/dac_search.cpp \
    compasslib/field.cpp \
    compasslib/fixed_point.cpp \
    compasslib/offset_estimation.cpp \
    compasslib/orientation.cpp \
    compasslib/sample.cpp \
    compasslib/sphere_fit.cpp \
    compasslib/version.cpp \
    device/accel.cpp \
    device/board_id.cpp \
    device/compass_driver.cpp \
    device/key_stop.cpp \
    device/process_state.cpp \
    messages/messages.cpp \
    measure/measure_cycle.cpp \
    measure/measure_state.cpp \
    measure/measurement_loop.cpp \
    measure/printers.cpp \
    measure/registers.cpp \
    settings/calibration.cpp \
    settings/settings_file.cpp \
    combo/combo_calibration.cpp \
    combo/combo_heading.cpp \
    combo/combo_run.cpp \
    console/accel_procedure.cpp \
    console/calibration_run.cpp \
    console/console.cpp \
    console/console_input.cpp \
    console/factory_test.cpp \
    daemon/activation.cpp \
    daemon/combo_path.cpp \
    daemon/entry.cpp \
    daemon/main.cpp \
    daemon/owner_lock.cpp \
    daemon/process_life.cpp \
    platform/linux/linux_backend.cpp
LOCAL_SHARED_LIBRARIES := liblog libcutils
LOCAL_INIT_RC := android/orientd.rc
include $(BUILD_EXECUTABLE)
