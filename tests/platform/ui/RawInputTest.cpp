// Raw input: registrations per usage, WM_INPUT to the target window (in the background only with
// RIDEV_INPUTSINK), the records behind GetRawInputData with their sizes, mouse records from
// pointer reports, and device names.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/ui/RawInput.h"

namespace {

// Each test gives a popup window a raw-input registration or tries to, injects reports with
// DeliverRawInput, drains WM_INPUT with TakeInput and reads the record back through the handle in
// lParam. Everything runs on one thread, because the messages land in the queue of the thread that
// created the window. A registration outlasts the window that it names, so a test that succeeds in
// registering removes its usage again before it ends.
LRESULT CALLBACK RawInputPlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The static flag keeps the class from being registered twice, which would fail the second time.
// The window is created without WS_VISIBLE, so it starts outside the foreground, and the sink and
// foreground tests both depend on that.
HWND MakeWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RawInputPlainProc;
    wc.lpszClassName = "RawInputTarget";
    RegisterClassA(&wc);
    registered = true;
  }
  return CreateWindowExA(0, "RawInputTarget", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// The WM_INPUT messages waiting in this thread's queue, removed.
std::vector<MSG> TakeInput() {
  // The filter runs from WM_INPUT to WM_INPUT, so activation and paint messages stay in the queue
  // and an empty result means that no input arrived.
  std::vector<MSG> found;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, WM_INPUT, WM_INPUT, PM_REMOVE)) found.push_back(msg);
  return found;
}

// This is an array and not a pointer, so sizeof counts the terminating zero, as the device-name
// query does.
const char kTouchPath[] = "\\\\?\\hid#vid_3f7a&pid_c000&col01#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(RawInput, ASinkGetsTheReportsOfItsUsageWithTheirSizesChecked) {
  HWND hwnd = MakeWindow();
  const RAWINPUTDEVICE touch{0x0D, 0x04, RIDEV_INPUTSINK, hwnd};
  ASSERT_TRUE(RegisterRawInputDevices(&touch, 1, sizeof touch));
  const uint8_t report[8] = {6, 1, 2, 3, 4, 5, 6, 7};
  platform::ui::DeliverRawInput(0x0D, 0x04, kTouchPath, report, sizeof report);
  platform::ui::DeliverRawInput(0x0D, 0x02, kTouchPath, report, sizeof report);  // a pen: not registered
  auto input = TakeInput();
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0].hwnd, hwnd);
  // wParam tells how the input came: the hidden window is not in the foreground, so only the sink
  // flag brought it here.
  EXPECT_EQ(input[0].wParam, static_cast<WPARAM>(RIM_INPUTSINK));
  auto handle = reinterpret_cast<HRAWINPUT>(input[0].lParam);

  UINT size = 0;
  EXPECT_EQ(GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)), 0u);
  // The length is summed from offsets because sizeof(RAWINPUT) covers the largest union member.
  // With 64-bit handles it is 24 for the header, 8 for the two counts and 8 for the report: 40
  // bytes.
  const UINT expected = static_cast<UINT>(offsetof(RAWINPUT, data) + offsetof(RAWHID, bRawData) + sizeof report);
  EXPECT_EQ(size, expected);
  std::vector<BYTE> buffer(size);
  // A separate variable carries the short length, so `size` still holds the full one for the later
  // call that must succeed.
  UINT small = size - 1;
  EXPECT_EQ(GetRawInputData(handle, RID_INPUT, buffer.data(), &small, sizeof(RAWINPUTHEADER)), static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetRawInputData(handle, RID_INPUT, buffer.data(), &size, 8), static_cast<UINT>(-1));  // wrong header size
  ASSERT_EQ(GetRawInputData(handle, RID_INPUT, buffer.data(), &size, sizeof(RAWINPUTHEADER)), expected);
  const auto* raw = reinterpret_cast<const RAWINPUT*>(buffer.data());
  EXPECT_EQ(raw->header.dwType, static_cast<DWORD>(RIM_TYPEHID));
  EXPECT_EQ(raw->header.dwSize, expected);
  EXPECT_EQ(raw->data.hid.dwSizeHid, sizeof report);
  EXPECT_EQ(raw->data.hid.dwCount, 1u);
  EXPECT_EQ(std::memcmp(raw->data.hid.bRawData, report, sizeof report), 0);
  // This writes the header over the start of the buffer that `raw` points into, so the hDevice
  // used below comes from this call.
  EXPECT_EQ(GetRawInputData(handle, RID_HEADER, buffer.data(), &size, sizeof(RAWINPUTHEADER)),
            static_cast<UINT>(sizeof(RAWINPUTHEADER)));

  // The device name: its size in characters with the terminating zero, and a short buffer refused.
  UINT chars = 0;
  EXPECT_EQ(GetRawInputDeviceInfoA(raw->header.hDevice, RIDI_DEVICENAME, nullptr, &chars), 0u);
  EXPECT_EQ(chars, sizeof kTouchPath);
  std::vector<char> name(chars);
  UINT tooFew = chars - 1;
  EXPECT_EQ(GetRawInputDeviceInfoA(raw->header.hDevice, RIDI_DEVICENAME, name.data(), &tooFew), static_cast<UINT>(-1));
  // The refused call still writes back the length it needs.
  EXPECT_EQ(tooFew, chars);
  EXPECT_EQ(GetRawInputDeviceInfoA(raw->header.hDevice, RIDI_DEVICENAME, name.data(), &chars), chars);
  EXPECT_STREQ(name.data(), kTouchPath);
  EXPECT_EQ(GetRawInputDeviceInfoA(reinterpret_cast<HANDLE>(0x1234), RIDI_DEVICENAME, nullptr, &chars),
            static_cast<UINT>(-1));

  // RIDEV_REMOVE requires a null target; naming the window here would make the call fail.
  const RAWINPUTDEVICE remove{0x0D, 0x04, RIDEV_REMOVE, nullptr};
  ASSERT_TRUE(RegisterRawInputDevices(&remove, 1, sizeof remove));
  platform::ui::DeliverRawInput(0x0D, 0x04, kTouchPath, report, sizeof report);
  EXPECT_TRUE(TakeInput().empty());
  DestroyWindow(hwnd);
}

TEST(RawInput, WithoutASinkOnlyTheForegroundWindowGetsInput) {
  HWND hwnd = MakeWindow();
  const RAWINPUTDEVICE vendor{0xFF00, 0x02, 0, hwnd};
  ASSERT_TRUE(RegisterRawInputDevices(&vendor, 1, sizeof vendor));
  const uint8_t report[3] = {3, 0, 0};
  platform::ui::DeliverRawInput(0xFF00, 0x02, kTouchPath, report, sizeof report);
  // The report is dropped and not held back: after the window comes to the foreground, exactly one
  // message is found, the one for the second delivery.
  EXPECT_TRUE(TakeInput().empty());
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  platform::ui::DeliverRawInput(0xFF00, 0x02, kTouchPath, report, sizeof report);
  auto input = TakeInput();
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0].wParam, static_cast<WPARAM>(RIM_INPUT));
  const RAWINPUTDEVICE remove{0xFF00, 0x02, RIDEV_REMOVE, nullptr};
  RegisterRawInputDevices(&remove, 1, sizeof remove);
  DestroyWindow(hwnd);
}

TEST(RawInput, PointerReportsArriveAsMouseRecordsWithButtonTransitions) {
  HWND hwnd = MakeWindow();
  // The registration names usage 0x02 while the reports below arrive as usage 0x01, so the test
  // also covers the mapping from one to the other.
  const RAWINPUTDEVICE mouse{0x01, 0x02, RIDEV_INPUTSINK, hwnd};
  ASSERT_TRUE(RegisterRawInputDevices(&mouse, 1, sizeof mouse));
  const char path[] = "\\\\?\\hid#vid_3f7a&pid_c000&col04#x";
  // The steps are one sequence, since flags report changes against the previous report. 0x81 twice
  // gives "down" and then 0 because the low bit stays set; 0x80 clears it and gives "up".
  const struct {
    uint8_t buttons;
    USHORT flags;
  } steps[] = {{0x81, RI_MOUSE_LEFT_BUTTON_DOWN}, {0x81, 0}, {0x80, RI_MOUSE_LEFT_BUTTON_UP},
               {0x82, RI_MOUSE_RIGHT_BUTTON_DOWN}, {0x80, RI_MOUSE_RIGHT_BUTTON_UP}};
  for (const auto& step : steps) {
    // Coordinates are two bytes each, low byte first: 0x10, 0x02 is 0x210 and 0x20, 0x01 is 0x120.
    const uint8_t report[6] = {1, step.buttons, 0x10, 0x02, 0x20, 0x01};
    platform::ui::DeliverRawInput(0x01, 0x01, path, report, sizeof report);  // a pointer collection
    auto input = TakeInput();
    ASSERT_EQ(input.size(), 1u);
    RAWINPUT raw{};
    UINT size = sizeof raw;
    ASSERT_NE(GetRawInputData(reinterpret_cast<HRAWINPUT>(input[0].lParam), RID_INPUT, &raw, &size,
                              sizeof(RAWINPUTHEADER)),
              static_cast<UINT>(-1));
    EXPECT_EQ(raw.header.dwType, static_cast<DWORD>(RIM_TYPEMOUSE));
    EXPECT_EQ(raw.data.mouse.usFlags, MOUSE_MOVE_ABSOLUTE);
    EXPECT_EQ(raw.data.mouse.u.s.usButtonFlags, step.flags) << int(step.buttons);
    EXPECT_EQ(raw.data.mouse.lLastX, 0x210);
    EXPECT_EQ(raw.data.mouse.lLastY, 0x120);
  }
  const RAWINPUTDEVICE remove{0x01, 0x02, RIDEV_REMOVE, nullptr};
  RegisterRawInputDevices(&remove, 1, sizeof remove);
  DestroyWindow(hwnd);
}

TEST(RawInput, RegistrationsAreChecked) {
  const RAWINPUTDEVICE noTarget{0x0D, 0x04, RIDEV_INPUTSINK, nullptr};
  EXPECT_FALSE(RegisterRawInputDevices(&noTarget, 1, sizeof noTarget));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const RAWINPUTDEVICE ok{0x0D, 0x04, 0, nullptr};
  // The entry itself is valid, so only the structure size, one byte short, can be the cause of the
  // refusal.
  EXPECT_FALSE(RegisterRawInputDevices(&ok, 1, sizeof ok - 1));
  EXPECT_FALSE(RegisterRawInputDevices(nullptr, 1, sizeof ok));
  UINT size = 0;
  EXPECT_EQ(GetRawInputData(reinterpret_cast<HRAWINPUT>(0x4), RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)),
            static_cast<UINT>(-1));
}

}  // namespace
