#include "touchcore/reply/ReplyDecode.h"

#include <algorithm>
#include <cstring>

namespace {

bool Printable(const BYTE* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

}  // namespace

void WINAPI ReplyCopier(LPVOID pDest, DWORD dwCount, const BYTE* pReply) {
  if (pDest && pReply) std::memcpy(pDest, pReply, std::min<DWORD>(dwCount, REPLY_REPORT_LENGTH));
}

void WINAPI ReplyDiscarder(LPVOID, DWORD, const BYTE*) {}

BOOL IsTextReplyCommand(BYTE byCmd) { return byCmd == 'D' || byCmd == 'E' || byCmd == 'F'; }

int ReplyTextOf(const BYTE* pPacket, DWORD dwLength, LPSTR pszOut, int nMax) {
  if (!pPacket || !pszOut || nMax <= 0 || dwLength < 3) return 0;
  const BYTE n = pPacket[1];
  DWORD dwFrom = 3;
  int nCount = n > 0 ? n - 1 : 0;
  if (n == 4 && dwLength >= 4 && pPacket[3] < 3) {  // a 1- or 2-character text: its length byte is not text
    dwFrom = 4;
    nCount = pPacket[3];
  }
  const DWORD dwAvailable = std::min<DWORD>(dwLength, REPLY_REPORT_LENGTH);
  if (dwFrom >= dwAvailable) return 0;
  nCount = std::min({nCount, nMax, static_cast<int>(dwAvailable - dwFrom)});
  std::memcpy(pszOut, pPacket + dwFrom, static_cast<size_t>(nCount));
  return nCount;
}

void ReplyTextTo64(const BYTE* pPacket, DWORD dwLength, LPSTR pszOut64) {
  std::memset(pszOut64, 0, 64);
  ReplyTextOf(pPacket, dwLength, pszOut64, REPLY_TEXT_MAX);
}

void ReportModeOf(const BYTE* pReply, BYTE* pFlag, BYTE* pMode, BYTE* pTime) {
  *pFlag = pReply[4] & 0x80;
  *pMode = pReply[4] & 0x1F;
  *pTime = pReply[5];
}

void CReplyAssembler::Feed(const BYTE (&pReport)[REPLY_REPORT_LENGTH], DWORD dwCount, CSink& sink) {
  if (dwCount == 0) {
    // A read time-out: a text still waiting for its continuation is given up. A header that
    // came alone is a 3-character text sent as one packet.
    if (m_bActive) {
      m_bActive = FALSE;
      if (m_dwCount == 2 && Printable(m_byHeader + 3, 3)) sink.Reply(m_byCmd, m_byHeader, sizeof m_byHeader);
    }
    return;
  }
  if ((pReport[1] & 0x80) || (sink.PenTouch() && (pReport[1] & 0x20) && (pReport[6] & 0xF0) == 0x40)) {
    sink.Touch(pReport, dwCount);
    return;
  }
  const BYTE byCmd = pReport[2];
  const bool bText = IsTextReplyCommand(byCmd) && !(byCmd == 'D' && sink.SinglePacketVersion());
  const bool bHeader = bText && pReport[1] == 4;
  if (m_bActive && !bHeader) {
    if (byCmd != 0) return;  // a reply in the middle of a text is dropped
    std::memcpy(m_byText + m_dwCount, pReport + 3, 3);
    m_dwCount += 3;
    if (m_dwCount >= m_byTotal) {
      BYTE packet[REPLY_REPORT_LENGTH] = {};
      packet[0] = m_byHeader[0];
      packet[1] = static_cast<BYTE>(m_byTotal + 1);
      packet[2] = m_byCmd;
      std::memcpy(packet + 3, m_byText, m_byTotal);
      m_bActive = FALSE;
      sink.Reply(packet[2], packet, m_byTotal + 3u);
    }
    return;
  }
  if (bHeader) {
    // A new text header starts afresh, also over a text whose continuation was lost.
    m_bActive = FALSE;
    const BYTE t = pReport[3];
    if (t < 3) {
      sink.Reply(byCmd, pReport, sink.ShortTextLength());
      return;
    }
    // A longer text than one packet can carry is cut to REPLY_TEXT_MAX bytes.
    m_bActive = TRUE;
    m_byCmd = byCmd;
    m_byTotal = std::min<BYTE>(t, REPLY_TEXT_MAX);
    std::memcpy(m_byHeader, pReport, sizeof m_byHeader);
    m_byText[0] = pReport[4];
    m_byText[1] = pReport[5];
    m_dwCount = 2;
    return;
  }
  if (byCmd != 0) sink.Reply(byCmd, pReport, dwCount);
}
