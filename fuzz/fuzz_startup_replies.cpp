// Fuzz target: the controller's replies to the driver's start-up queries, arriving through the
// receive path and the command hooks while a query is in progress: the identification texts
// (one packet or the multi-report form), the boot firmware query, the device information, the
// PCAP function, pen and virtual-key queries, the report format and the calibration-block words.
//
// Input: byte 0 says what is in progress (bits 0-1: no text query, or 'F', 'E', 'D'; bit 2 the
// boot firmware query; bit 3 device information; bit 4 function support; bit 5 pen information;
// bit 6 virtual keys; bit 7 report format), byte 1 the pending command count and whether the
// calibration block is still to be read (bit 7); the rest is transfers [length][bytes] as the
// packet parser's target takes them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/framework/Device.h"
#include "driver/framework/DriverGlobals.h"
#include "driver/framework/PenCore.h"

namespace {

CDriverGlobals g_FuzzGlobals(0x7A7A7553, u"PenStartUpFuzz");  // "SuzZ"

class CFuzzPen : public CDevice, public CPenCore {
 public:
  CFuzzPen() : CDevice(g_FuzzGlobals, nullptr, nullptr), CPenCore(*this, g_FuzzGlobals) {}
  NTSTATUS SendDataOut(PVOID, ULONG) override { return STATUS_SUCCESS; }
  USHORT ProductId() const override { return 0xC002; }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CFuzzPen pen;
  const uint8_t busy = data[0];
  pen.bGetLoopBackFlag = 1;
  pen.m_bEEPROMOk = (data[1] & 0x80) ? 0 : 1;
  pen.m_ulPendingCmdCount = data[1] & 0x7F;
  pen.m_ulMouseClickDelayTime = 19;  // no sleeping in the fuzzer

  // The hooks a query in progress has registered (as the start-up thread registers them, with
  // the pen core as their context).
  std::vector<PHOOK_NODE> nodes;
  CPenCore* const core = &pen;
  static const UCHAR kTexts[] = {0, H2D_GET_TYPE_NAME, H2D_GET_MODEL_NAME, H2D_GET_VERSION};
  const UCHAR text = kTexts[busy & 3];
  if (text) {
    struct {
      char* buffer;
      std::atomic<UCHAR>* state;
      PHOOK_CALLBACK callback;
    } const queries[] = {
        {pen.m_szModelName, &pen.m_ucModelNameState, CPenCore::ModelNameReplyCallback},
        {pen.m_szChipName, &pen.m_ucChipNameState, CPenCore::ChipNameReplyCallback},
        {pen.m_szFirmwareVersion, &pen.m_ucFirmwareVersionState, CPenCore::FirmwareVersionReplyCallback},
    };
    const auto& q = queries[(busy & 3) - 1];
    pen.m_TextQuery = CPenCore::TEXT_QUERY{};
    pen.m_TextQuery.Command = text;
    pen.m_TextQuery.Text = q.buffer;
    pen.m_TextQuery.State = q.state;
    nodes.push_back(pen.m_HookCmd.RegisterCallback(core, text, q.callback));
    nodes.push_back(pen.m_HookCmd.RegisterCallback(core, 0, CPenCore::TextContinuationCallback));
  }
  if (busy & 4) nodes.push_back(pen.m_HookCmd.RegisterCallback(core, H2D_IAP_QUERY, CPenCore::IAPBFWVerReplyCallback));
  pen.m_bDevInfoWaiting = (busy >> 3) & 1;
  pen.m_bFunctionSupportWaiting = (busy >> 4) & 1;
  pen.m_bPenInfoWaiting = (busy >> 5) & 1;
  pen.m_bVKInfoWaiting = (busy >> 6) & 1;
  pen.m_bFormatWaiting = (busy >> 7) & 1;

  size_t pos = 2;
  while (pos < size) {
    size_t length = data[pos++];
    if (length > size - pos || length == 255) length = size - pos;
    std::vector<uint8_t> transfer(data + pos, data + pos + length);
    pos += length;
    pen.ParseInputAndDispatch(transfer.data(), static_cast<ULONG>(transfer.size()));
    Check(pen.BytesRecved <= PACKET_BUFFER_SIZE);
    if (const ULONG queued = pen.m_pRxFifo->Count()) {
      std::vector<uint8_t> drained(queued);
      pen.m_pRxFifo->Read(drained.data(), 1, queued);
    }
  }
  for (PHOOK_NODE node : nodes)
    if (node) pen.m_HookCmd.UnRegisterCallback(node);
  pen.m_TextQuery = CPenCore::TEXT_QUERY{};
  // The texts end inside their buffers, as the start-up leaves them, and classify.
  for (char* t : {pen.m_szModelName, pen.m_szChipName, pen.m_szFirmwareVersion}) t[CONTROLLER_TEXT_SIZE - 1] = 0;
  (void)CPenCore::ClassifyController(pen.m_szChipName, pen.m_szModelName);
  return 0;
}
