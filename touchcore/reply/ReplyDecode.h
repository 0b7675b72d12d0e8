// What the three device layers (the library's, the utility's and the calibrator's) share of a
// controller's replies: copying a reply, the texts of the 'D', 'E' and 'F' replies in all their
// forms, the report-mode byte, and the reader's sorting of reports into touch reports and
// replies with the multi-report texts rebuilt. Pure decoding: no device I/O here.
#pragma once

#include <windows.h>

// A reply is at most one 64-byte vendor report; a rebuilt text packet [03 t+1 c text] fits one.
constexpr DWORD REPLY_REPORT_LENGTH = 64;
constexpr int REPLY_TEXT_MAX = 61;

// Copies a reply of dwCount bytes (at most one report) to pDest; nothing when either is null.
void WINAPI ReplyCopier(LPVOID pDest, DWORD dwCount, const BYTE* pReply);
void WINAPI ReplyDiscarder(LPVOID pDest, DWORD dwCount, const BYTE* pReply);

// Command bytes of the text replies (version, model name, type name).
BOOL IsTextReplyCommand(BYTE byCmd);

// The text of a 'D', 'E' or 'F' reply packet of `dwLength` bytes: a 1- or 2-character text
// [03 04 c t text] (t below 3) starts at byte 4; every other form [03 n c text] carries n - 1
// text bytes from byte 3 (a 3-character text sent in one packet is [03 04 c t1 t2 t3]). Copies
// at most `nMax` bytes into `pszOut` and returns the count.
int ReplyTextOf(const BYTE* pPacket, DWORD dwLength, LPSTR pszOut, int nMax);

// A text reader's output: the caller's 64 bytes are zeroed and take at most REPLY_TEXT_MAX text
// bytes, so the text is always terminated.
void ReplyTextTo64(const BYTE* pPacket, DWORD dwLength, LPSTR pszOut64);

// The report-mode reply [03 n '3' 07 mode time]: the automatic right-button flag (bit 7), the
// report mode (the low 5 bits: modes run up to 0x1F) and the time byte.
void ReportModeOf(const BYTE* pReply, BYTE* pFlag, BYTE* pMode, BYTE* pTime);

// Sorts the reports a reader thread reads: touch reports, reply packets, and the text replies
// ('D', 'E', 'F') that come in several reports and are rebuilt into one packet [03 t+1 c text].
// Each report sits in a zero-filled 64-byte buffer; `dwCount` is how much of it was read, 0 when
// a read ran out its time-out with nothing.
//
// A reply in the middle of a text is dropped. A text whose continuation is lost is given up at
// the next read time-out (its caller times out rather than getting mixed bytes), and a new text
// header always starts afresh. A header that stays alone until that time-out is a complete
// 3-character text sent as one packet [03 04 c t1 t2 t3] and is delivered as such.
class CReplyAssembler {
 public:
  struct CSink {
    virtual ~CSink() = default;
    virtual void Touch(const BYTE* pReport, DWORD dwCount) = 0;
    virtual void Reply(BYTE byCmd, const BYTE* pPacket, DWORD dwLength) = 0;
    // The forms a layer differs in. A report with bit 7 of byte 1 set is a touch report; with
    // PenTouch, so is one with bit 5 set while (byte 6 & 0xF0) is 0x40.
    virtual BOOL PenTouch() const { return FALSE; }
    // A controller that sends its version ('D') whole in one report.
    virtual BOOL SinglePacketVersion() const { return FALSE; }
    // The length a 1- or 2-character text report is handed on with.
    virtual DWORD ShortTextLength() const { return 7; }
  };
  void Feed(const BYTE (&pReport)[REPLY_REPORT_LENGTH], DWORD dwCount, CSink& sink);
  BOOL Active() const { return m_bActive; }
  void Reset() { m_bActive = FALSE; }

 private:
  BOOL m_bActive = FALSE;
  BYTE m_byHeader[6] = {};  // the first report's bytes 0-5
  BYTE m_byCmd = 0;
  BYTE m_byTotal = 0;   // announced text length, cut to REPLY_TEXT_MAX
  DWORD m_dwCount = 0;  // text bytes collected
  BYTE m_byText[REPLY_TEXT_MAX + 3] = {};  // room for the last report's three bytes
};

// The reader sink of the utility's and the calibrator's device layers: touch reports include the
// pen form and go on as (status byte, the 32-bit value of bytes 2-5: x | y << 16); a 1- or
// 2-character text goes on as the whole report.
template <typename Device>
struct CStatusPointSink : CReplyAssembler::CSink {
  CStatusPointSink(Device& device, BOOL bSinglePacketVersion)
      : m_device(device), m_bSinglePacketVersion(bSinglePacketVersion) {}
  void Touch(const BYTE* r, DWORD) override {
    m_device.DispatchTouch(r[1], static_cast<DWORD>(r[2] | (r[3] << 8) | (r[4] << 16) | (static_cast<DWORD>(r[5]) << 24)));
  }
  void Reply(BYTE byCmd, const BYTE* pPacket, DWORD dwLength) override { m_device.DispatchReply(byCmd, pPacket, dwLength); }
  BOOL PenTouch() const override { return TRUE; }
  BOOL SinglePacketVersion() const override { return m_bSinglePacketVersion; }
  DWORD ShortTextLength() const override { return REPLY_REPORT_LENGTH; }

  Device& m_device;
  BOOL m_bSinglePacketVersion;
};
