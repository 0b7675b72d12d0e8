// The start-up thread: identifies the controller with command packets written into the
// transmit FIFO (the transmit thread sends them), asks a projected-capacitive controller for its
// functions, pen, keys and device information, and loads the calibration block word by word when
// the controller holds it. Replies come back through the receive thread: the hooks registered
// here and the reply routing (DispatchCmd) store them and set the events waited for here.
//
// The extended-EEPROM thread reads the controller's parameter block (words 192-255) once the
// start-up thread has ended and sets the low-power delay time in it.
#include "driver/framework/PenCore.h"

#include <cstring>

namespace {

constexpr ULONG kIAPTimeoutMs = 300;
constexpr ULONG kTextTimeoutMs = 1000;
constexpr ULONG kPcapTimeoutMs = 250;
constexpr ULONG kEEPROMWordTimeoutMs = 1000;
constexpr ULONG kEEPROMExReadTimeoutMs = 1000;
constexpr ULONG kEEPROMExWriteTimeoutMs = 2000;
constexpr ULONG kLowPowerWaitMs = 20000;
constexpr ULONG kLowPowerWaitExMs = 500;
constexpr ULONG kStepPauseMs = 5;
constexpr ULONG kIdleWaitExMs = 1000;

constexpr ULONG kStepTries = 3;         // identification steps
// Consecutive because a reply resets m_ulPcapTimeouts. At 250 ms per try, an unanswered query is
// given up after about 1.5 seconds.
constexpr ULONG kPcapGiveUp = 6;        // consecutive time-outs of the PCAP queries
constexpr ULONG kExReadFailures = 7;    // time-outs and checksum mismatches of the extended read
constexpr ULONG kExWriteTries = 5;

constexpr UCHAR kLowPowerDelayAddress = 0xD7;  // word 215 = word 23 of the parameter block
constexpr USHORT kLowPowerDelay = 0x0301;
constexpr UCHAR kParamChecksumAddress = 0xFF;  // word 255 = word 63 of the parameter block
// One bit per word of a 64-word block. A read pass counts as complete when the mask equals this
// value, whatever the read index says.
constexpr uint64_t kAllWords = ~0ull;
// Passes over the whole block that may fail before the stored copy is used instead.
constexpr ULONG kEEPROMBadPassLimit = 3;

constexpr UCHAR kFunctionVirtualKeys = 0x01;
// Two bits, and either one is enough: a function byte of 0x20 or 0x02 keeps the pen query, while
// 0x01 skips it.
constexpr UCHAR kFunctionActivePen = 0x22;

constexpr ULONG kTextChars = CONTROLLER_TEXT_SIZE - 1;  // 32
// The longest text a multi-report reply announces (what fits the host's reassembly).
constexpr ULONG kMaxTextLength = 60;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

BOOLEAN CPenCore::WriteCommand(const UCHAR* packet, ULONG length) {
  if (!m_pTxFifo || !packet || length == 0 || length > PACKET_BUFFER_SIZE) return FALSE;
  // A partial write counts as failure. The queries below ignore this result, so a packet that was
  // not queued shows up as a time-out and takes the normal retry path.
  return m_pTxFifo->Write(packet, 1, length) == length ? TRUE : FALSE;
}

// Waits for the thread's stop request and, if given, a reply event. The stop event has index 0 in
// both branches, so STATUS_WAIT_0 means stop either way. With a null event this is a pause that a
// stop request can cut short.
ULONG CPenCore::WaitStopOrEvent(PKEVENT stopEvent, PKEVENT event, ULONG ms) {
  LARGE_INTEGER timeout;
  // A negative due time is relative and counts 100 ns units: 250 ms becomes -2,500,000.
  timeout.QuadPart = -10000LL * static_cast<LONGLONG>(ms);
  NTSTATUS status;
  if (event) {
    PVOID objects[2] = {stopEvent, event};
    status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
  } else {
    status = KeWaitForSingleObject(stopEvent, Executive, KernelMode, FALSE, &timeout);
  }
  if (status == STATUS_WAIT_0) return QUERY_STOPPED;
  if (status == STATUS_WAIT_1) return QUERY_REPLIED;
  if (status == STATUS_TIMEOUT) return QUERY_TIMEOUT;
  return QUERY_OTHER;
}

// Sums the words onto the seed and keeps the low 16 bits. With seed 0x55, the words 0xFFFF and
// 0x0002 give 0x10056, so the result is 0x0056. The extended block uses it over its first 63 words
// and holds the result in the last.
USHORT CPenCore::HIDVIL200ParamCheckSum(const USHORT* words, ULONG count, USHORT seed) {
  ULONG sum = seed;
  for (ULONG i = 0; i < count; ++i) sum += words[i];
  return static_cast<USHORT>(sum & 0xFFFF);
}

// Ends the wait for device information, whether it arrived, was given up or was never asked for.
// The flag therefore does not prove that valid data was stored. It is set before the event so that
// a woken waiter already sees it.
VOID CPenCore::MarkDevInfoReceived() {
  m_bDevInfoReceived = 1;
  KeSetEvent(&m_kStartDeviceGetDevInfoEvent, IO_NO_INCREMENT, FALSE);
  CompletePendingFeature();
}

// Marks the later steps of RunStartUpStep as finished, since they are not run against a boot
// loader. The three text queries have their own states and are still tried if step 07 detected the
// boot loader.
VOID CPenCore::EnterBootLoaderState() {
  m_bIsBootLoader = 1;
  m_bEEPROMOk = 1;
  m_bFunctionSupportDone = 1;
  m_bPenInfoDone = 1;
  m_bVKInfoDone = 1;
  MarkDevInfoReceived();
}

VOID CPenCore::StoreStartUpEEPROMWord(ULONG address, USHORT value) {
  // An address past the block is dropped silently. The lock keeps the write apart from other users
  // of the tables under m_TableMutex.
  if (address >= EEPROM_WORDS) return;
  ExAcquireFastMutex(&m_TableMutex);
  m_EEPROM[address] = value;
  ExReleaseFastMutex(&m_TableMutex);
}

NTSTATUS CPenCore::StartEEPROMExThreadIfNeeded() {
  // Without this setting the thread is not needed, and the caller gets success rather than an
  // error.
  if (!m_VIL2KIssueSolution.load()) return STATUS_SUCCESS;
  return m_EEPROM_EX_Thread.StartThread();
}

// ---------------------------------------------------------------------------------------------
// The start-up thread

VOID CPenCore::EEPROMThreadRoutine(PVOID context) {
  auto* self = static_cast<CPenCore*>(context);
  FW_TRACE(self->m_G, DBG_THREAD | DBG_STARTUP, "EEPROMThreadRoutine : Enter\n");
  // The read position, the bad-pass count and the mask belong to one run of the thread, so a
  // restart begins the block at word 0.
  KeClearEvent(&self->m_kEEPROMReadEvent);
  self->m_EEPROMReadIndex = 0;
  self->m_ulBadEEPROMPasses = 0;
  self->m_EEPROMReadMask = 0;
  PKEVENT stop = self->m_EEPROMThread.StopEvent();
  // Carries the time-out counts and the Identified flag from one step to the next. It lives on
  // this thread's stack, so each start gets fresh tries.
  START_UP_PROGRESS progress;
  for (;;) {
    BOOLEAN stopped = FALSE;
    // No command is sent while the device is in low power. The state is checked again every 20
    // seconds, and a stop request ends the wait at once.
    while (!stopped && self->m_Dev.IsLowPower())
      stopped = self->WaitStopOrEvent(stop, nullptr, kLowPowerWaitMs) == QUERY_STOPPED;
    if (stopped || self->WaitStopOrEvent(stop, nullptr, kStepPauseMs) == QUERY_STOPPED) break;
    const ULONG result = self->RunStartUpStep(&progress);
    // Other results, time-outs included, lead to another pass. RunStartUpStep works out from the
    // stored states what is still to be done.
    if (result == QUERY_STOPPED || result == QUERY_NO_STEP_LEFT) break;
  }
  // A read cut short must not keep the receive side holding back 'C' replies.
  self->m_bLoadingEEPROM = 0;
  // Releases the extended-EEPROM thread, which polls this flag in RunEEPROMExAccess. It is set on
  // a stop as well as after a full run.
  self->m_bNeedAccessEEPROMEx = 1;
  FW_TRACE(self->m_G, DBG_THREAD | DBG_STARTUP, " set m_bNeedAccessEEPROMEx = TRUE \n");
  // Must come before PsTerminateSystemThread, which does not return when it succeeds.
  self->m_EEPROMThread.Exiting();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// Does the first unfinished step and returns, so the caller can check for stop and low power
// between commands. The order matters: the texts decide the controller class, and the class
// decides which queries follow. QUERY_NO_STEP_LEFT is returned once every step is done or given
// up.
ULONG CPenCore::RunStartUpStep(START_UP_PROGRESS* progress) {
  // 07: boot firmware.
  if (m_ucIAPBFWVerState.load() == STEP_PENDING && progress->IAPFails < kStepTries) {
    const ULONG result = QueryIAPBFWVer();
    if (result == QUERY_STOPPED) return result;
    // The state decides, not the wait result: the callback may store a reply just as the wait
    // times out, and that reply still counts.
    if (m_ucIAPBFWVerState.load() == STEP_DONE) {
      if (m_bIsBootLoader.load()) {
        FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 07 : boot loader \n");
        EnterBootLoaderState();
      }
      KeSetEvent(&m_kStartQueryIAPBFWVerEvent, IO_NO_INCREMENT, FALSE);
    } else if (result == QUERY_TIMEOUT && ++progress->IAPFails >= kStepTries) {
      m_ucIAPBFWVerState = STEP_GIVEN_UP;
      // The event is set on giving up too, so that a waiter is not held by a controller that never
      // answers.
      KeSetEvent(&m_kStartQueryIAPBFWVerEvent, IO_NO_INCREMENT, FALSE);
      FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 07 over retry count.\n");
    }
    return QUERY_OTHER;
  }

  // 01, 02, 03: model name, chip name, firmware version.
  struct {
    std::atomic<UCHAR>* State;
    ULONG* Fails;
    ULONG (CPenCore::*Query)();
    const char* Name;
  } const texts[3] = {
      {&m_ucModelNameState, &progress->ModelNameFails, &CPenCore::QueryModelName, "01"},
      {&m_ucChipNameState, &progress->ChipNameFails, &CPenCore::QueryChipName, "02"},
      {&m_ucFirmwareVersionState, &progress->FirmwareVersionFails, &CPenCore::QueryFirmwareVersion, "03"},
  };
  for (const auto& step : texts) {
    // Skips texts that are done or given up, so a call queries at most one text and the order 01,
    // 02, 03 is kept.
    if (step.State->load() != STEP_PENDING) continue;
    const ULONG result = (this->*step.Query)();
    if (result == QUERY_STOPPED) return result;
    // Time-outs one and two leave the state pending and the query is repeated. The third gives it
    // up, about 3 seconds after the first try. A failed hook registration is not counted.
    if (step.State->load() != STEP_DONE && result == QUERY_TIMEOUT && ++*step.Fails >= kStepTries) {
      step.State->store(STEP_GIVEN_UP);
      FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread %s over retry count.\n", step.Name);
    }
    return QUERY_OTHER;
  }

  // Identification, once the three texts are in or given up.
  if (!progress->Identified) {
    // Set before the work so that identification runs once per thread run, whichever branch is
    // taken.
    progress->Identified = TRUE;
    if (m_ucModelNameState.load() == STEP_DONE && m_ucChipNameState.load() == STEP_DONE &&
        m_ucFirmwareVersionState.load() == STEP_DONE) {
      IdentifyController();
    } else {
      // A controller that does not identify itself is taken to run its boot loader.
      if (std::strncmp(m_szModelName, "PCAP", 4) == 0) m_bIsPCAP = 1;
      FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread : identification given up, boot loader assumed \n");
      EnterBootLoaderState();
    }
    return QUERY_OTHER;
  }

  // 09-01 to 09-03: what a projected-capacitive controller supports.
  if (m_bIsPCAP.load() && !m_bIsBootLoader.load()) {
    if (!m_bFunctionSupportDone.load()) {
      // This class is not asked for functions, pen or keys. The three steps are closed together
      // and the device information query comes next.
      if (m_bIsPCAP54.load()) {
        m_bFunctionSupportDone = 1;
        m_bPenInfoDone = 1;
        m_bVKInfoDone = 1;
        return QUERY_OTHER;
      }
      // Has to come before the other two queries, because its reply may mark pen or key
      // information as not needed.
      return QueryFunctionSupport();
    }
    if (!m_bPenInfoDone.load()) return QueryPenInfo();
    if (!m_bVKInfoDone.load()) return QueryVKInfo();
  }

  // 09-04: device information.
  if (!m_bDevInfoReceived.load()) {
    // Shares the time-out counter with the earlier queries, which leave it at zero when they
    // finish. Other controllers have nothing to ask and are marked as received at once.
    if (m_bIsPCAP.load() && !m_bIsBootLoader.load()) return QueryDeviceInfo(&m_ulPcapTimeouts);
    MarkDevInfoReceived();
    return QUERY_OTHER;
  }

  // The calibration block: from the controller, or the registry copy stays.
  if (!m_bEEPROMOk.load()) {
    if (m_CaliSource.load()) return ReadCalSourceFromEEPROM();
    m_bEEPROMOk = 1;
    return QUERY_OTHER;
  }
  return QUERY_NO_STEP_LEFT;
}

// ---------------------------------------------------------------------------------------------
// Identification

ULONG CPenCore::QueryIAPBFWVer() {
  // Cleared before the command goes out. A late reply to an earlier try may have left the event
  // set, and the wait would then end without an answer to this one.
  KeClearEvent(&m_kCmdReplyEvent);
  // Registered before the packet is written, so that a fast reply finds its hook.
  PHOOK_NODE node = m_HookCmd.RegisterCallback(this, H2D_IAP_QUERY, IAPBFWVerReplyCallback);
  if (!node) return QUERY_NO_HOOK;
  // The second byte counts the bytes after it, here two. The other command packets in these
  // threads follow the same rule.
  const UCHAR packet[] = {0x03, 0x02, H2D_IAP_QUERY, 0x02};
  WriteCommand(packet, sizeof(packet));
  const ULONG result = WaitStopOrEvent(m_EEPROMThread.StopEvent(), &m_kCmdReplyEvent, kIAPTimeoutMs);
  m_HookCmd.UnRegisterCallback(node);
  FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 07 : %d \n", static_cast<int>(result));
  return result;
}

// Runs one text query from start to end: prepares m_TextQuery, hooks the reply and its
// continuations, sends the command and waits. The callbacks fill the buffer and set the state to
// STEP_DONE. The caller gets the wait result, except that a time-out becomes QUERY_REPLIED when a
// lone four-byte packet is accepted as the text.
ULONG CPenCore::QueryControllerText(UCHAR command, char* text, std::atomic<UCHAR>* state, PHOOK_CALLBACK callback,
                                    ULONG ms) {
  KeClearEvent(&m_kCmdReplyEvent);
  RtlZeroMemory(text, CONTROLLER_TEXT_SIZE);
  // Filled in before the hooks are registered, because the callbacks write through these pointers
  // as soon as a reply arrives.
  m_TextQuery = TEXT_QUERY{};
  m_TextQuery.Command = command;
  m_TextQuery.Text = text;
  m_TextQuery.State = state;
  PHOOK_NODE node = m_HookCmd.RegisterCallback(this, command, callback);
  if (!node) return QUERY_NO_HOOK;
  // Continuation reports of a long text carry command byte 0.
  PHOOK_NODE more = m_HookCmd.RegisterCallback(this, 0, TextContinuationCallback);
  if (!more) {
    m_HookCmd.UnRegisterCallback(node);
    return QUERY_NO_HOOK;
  }
  const UCHAR packet[] = {0x03, 0x01, command};
  WriteCommand(packet, sizeof(packet));
  ULONG result = WaitStopOrEvent(m_EEPROMThread.StopEvent(), &m_kCmdReplyEvent, ms);
  // Both hooks must go before m_TextQuery is examined or cleared, otherwise a late report could
  // change it meanwhile.
  m_HookCmd.UnRegisterCallback(more);
  m_HookCmd.UnRegisterCallback(node);
  // No callback runs any more (the hook mutex orders them before this point).
  if (result == QUERY_TIMEOUT && m_TextQuery.Collecting && m_TextQuery.FirstOnly) {
    // [c a b d] and nothing after it: a short text sent as one packet (PCAP firmware answers
    // its version so), not the start of a long one.
    RtlZeroMemory(text, CONTROLLER_TEXT_SIZE);
    // First holds the three bytes after the command byte, including the one first read as a
    // length. For [c '1' '.' '5'] the '1' is 49, so 49 text bytes were awaited; after the time-out
    // the text becomes "1.5".
    for (ULONG i = 0; i < sizeof(m_TextQuery.First); ++i) text[i] = static_cast<char>(m_TextQuery.First[i]);
    state->store(STEP_DONE);
    FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread : '%c' taken as a one-packet text \n", command);
    result = QUERY_REPLIED;
  }
  // A null Text pointer makes both text callbacks ignore whatever arrives between queries.
  m_TextQuery = TEXT_QUERY{};
  text[CONTROLLER_TEXT_SIZE - 1] = 0;
  return result;
}

ULONG CPenCore::QueryModelName() {
  const ULONG result =
      QueryControllerText(H2D_GET_TYPE_NAME, m_szModelName, &m_ucModelNameState, ModelNameReplyCallback, kTextTimeoutMs);
  FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 01 : %d %s \n", static_cast<int>(result), m_szModelName);
  return result;
}

// The constants and the fields do not match by name: H2D_GET_MODEL_NAME fills the chip name, while
// H2D_GET_TYPE_NAME fills the model name. IdentifyController depends on this pairing.
ULONG CPenCore::QueryChipName() {
  const ULONG result =
      QueryControllerText(H2D_GET_MODEL_NAME, m_szChipName, &m_ucChipNameState, ChipNameReplyCallback, kTextTimeoutMs);
  FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 02 : %d %s \n", static_cast<int>(result), m_szChipName);
  return result;
}

ULONG CPenCore::QueryFirmwareVersion() {
  const ULONG result = QueryControllerText(H2D_GET_VERSION, m_szFirmwareVersion, &m_ucFirmwareVersionState,
                                           FirmwareVersionReplyCallback, kTextTimeoutMs);
  FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 03 : %d %s \n", static_cast<int>(result), m_szFirmwareVersion);
  return result;
}

namespace {

// Appends text bytes of the query in progress; the text keeps its first 32 and stays terminated.
VOID AppendText(CPenCore::TEXT_QUERY& query, const UCHAR* bytes, ULONG count) {
  // Count goes on rising after the buffer is full so that it can still reach Total. With a Total
  // of 40, 32 bytes are stored and 8 are only counted. Padding beyond Total in the last report is
  // dropped.
  for (ULONG i = 0; i < count && query.Count < query.Total; ++i, ++query.Count) {
    if (query.Count < kTextChars) query.Text[query.Count] = static_cast<char>(bytes[i]);
  }
}

}  // namespace

// Handles the first report of a text reply and decides its form by length. Four bytes may start a
// multi-report text or be a whole three-character one; other accepted lengths are complete texts.
// A finished text sets the state and wakes QueryControllerText, while an unfinished one leaves
// Collecting set for TextContinuationCallback.
VOID CPenCore::TextReplyCallback(CPenCore* self, UCHAR command, PUCHAR reply, ULONG length) {
  TEXT_QUERY& query = self->m_TextQuery;
  if (!query.Text || query.Command != command || !reply || reply[0] != command) return;
  // Counts the command byte: a version may have two characters, a name needs at least three.
  const ULONG minimum = command == H2D_GET_VERSION ? 3 : 4;
  if (length < minimum) return;
  if (length == 4) {
    // The multi-report form, as user mode reads it too: [c t a b], then [0 c d e] reports until
    // t text bytes are in.
    query.Total = reply[1];
    query.Count = 0;
    // Keeps the raw bytes, since the length byte may turn out to be the first character of a short
    // text.
    RtlCopyMemory(query.First, &reply[1], sizeof(query.First));
    if (query.Total > kMaxTextLength) {
      // No text is that long: the packet is a complete three-character text.
      query.Total = 3;
      // For example, a reply of [c 'A' 'B' 'C'] has 65 where the length would be, which is over
      // 60, so the text is "ABC".
      AppendText(query, query.First, 3);
      query.Collecting = FALSE;
    } else {
      AppendText(query, &reply[2], 2);
      // An announced length of two or less is complete here, and zero gives an empty text.
      // Otherwise FirstOnly stays set until a continuation arrives.
      query.Collecting = query.Count < query.Total ? TRUE : FALSE;
      query.FirstOnly = query.Collecting;
    }
  } else {
    // One packet: the text follows the reply character.
    const ULONG count = length - 1;
    query.Total = count;
    query.Count = 0;
    AppendText(query, &reply[1], count);
    query.Collecting = FALSE;
  }
  if (!query.Collecting) {
    query.Text[kTextChars] = 0;
    // Stored before the event is set, so that the woken thread finds the step done.
    query.State->store(STEP_DONE);
    KeSetEvent(&self->m_kCmdReplyEvent, IO_NO_INCREMENT, FALSE);
  }
}

VOID CPenCore::TextContinuationCallback(PVOID context, PUCHAR reply, ULONG length) {
  auto* self = static_cast<CPenCore*>(context);
  TEXT_QUERY& query = self->m_TextQuery;
  // Command byte 0 does not say which text it belongs to, so these reports are accepted only while
  // a text is being collected.
  if (!query.Text || !query.Collecting || !reply || reply[0] != 0 || length < 4) return;
  // A continuation proves the multi-report form. If the rest fails to arrive, the time-out stays a
  // time-out and the partial text is not accepted.
  query.FirstOnly = FALSE;
  // A text of 10 bytes gets 2 from the first report, then 3, 3 and 2 from three continuations; the
  // last byte of the final report is cut off by Total.
  AppendText(query, &reply[1], 3);
  if (query.Count >= query.Total) {
    query.Collecting = FALSE;
    query.Text[kTextChars] = 0;
    query.State->store(STEP_DONE);
    KeSetEvent(&self->m_kCmdReplyEvent, IO_NO_INCREMENT, FALSE);
  }
}

VOID CPenCore::ModelNameReplyCallback(PVOID context, PUCHAR reply, ULONG length) {
  TextReplyCallback(static_cast<CPenCore*>(context), H2D_GET_TYPE_NAME, reply, length);
}

VOID CPenCore::ChipNameReplyCallback(PVOID context, PUCHAR reply, ULONG length) {
  TextReplyCallback(static_cast<CPenCore*>(context), H2D_GET_MODEL_NAME, reply, length);
}

VOID CPenCore::FirmwareVersionReplyCallback(PVOID context, PUCHAR reply, ULONG length) {
  TextReplyCallback(static_cast<CPenCore*>(context), H2D_GET_VERSION, reply, length);
}

VOID CPenCore::IAPBFWVerReplyCallback(PVOID context, PUCHAR reply, ULONG length) {
  auto* self = static_cast<CPenCore*>(context);
  if (!reply || length < 3 || reply[0] != H2D_IAP_QUERY || reply[1] != 4) return;
  // The boot loader's version while it runs, 00 00 while the application does.
  const BOOLEAN bootLoader = reply[2] != 0 || (length >= 4 && reply[3] != 0);
  // Written before the state, because RunStartUpStep reads this flag as soon as it sees STEP_DONE.
  self->m_bIsBootLoader = bootLoader ? 1 : 0;
  self->m_ucIAPBFWVerState = STEP_DONE;
  KeSetEvent(&self->m_kCmdReplyEvent, IO_NO_INCREMENT, FALSE);
}

VOID CPenCore::IdentifyController() {
  const CONTROLLER_CLASS kind = ClassifyController(m_szChipName, m_szModelName);
  FW_TRACE(m_G, DBG_STARTUP, " IdentifyController : chip %s model %s pcap %d pcap54 %d boot %d \n", m_szChipName,
           m_szModelName, kind.IsPCAP, kind.IsPCAP54, kind.IsBootLoader);
  // Tested first, so a controller classed as boot loader is not set up as projected-capacitive
  // even if both flags are set.
  if (kind.IsBootLoader) {
    EnterBootLoaderState();
    return;
  }
  if (kind.IsPCAP) {
    m_bIsPCAP = 1;
    m_bIsPCAP54 = kind.IsPCAP54 ? 1 : 0;
    // Closes the calibration step, so the block is not read word by word from these controllers.
    m_bEEPROMOk = 1;
    if (!kind.IsPCAP54) m_CaliSource = 0;
    return;
  }
  // Covers a model name starting with PCAP that the classification did not accept. Only the type
  // flag is set, so the PCAP queries run while m_bEEPROMOk and the calibration source stay as they
  // were.
  if (std::strncmp(m_szModelName, "PCAP", 4) == 0 && std::strcmp(m_szChipName, "USB") != 0) m_bIsPCAP = 1;
}

// ---------------------------------------------------------------------------------------------
// PCAP queries

ULONG CPenCore::QueryFunctionSupport() {
  // No hook is registered for this query. The flag marks it as open from before the command is
  // sent until the wait is over.
  m_bFunctionSupportWaiting = 1;
  KeClearEvent(&m_kCmdReplyEvent);
  const UCHAR packet[] = {0x03, 0x03, H2D_QUERY_FUNCTION, QUERY_FUNCTION_SUB, 0x00};
  WriteCommand(packet, sizeof(packet));
  const ULONG result = WaitStopOrEvent(m_EEPROMThread.StopEvent(), &m_kCmdReplyEvent, kPcapTimeoutMs);
  m_bFunctionSupportWaiting = 0;
  if (result == QUERY_STOPPED) return QUERY_STOPPED;
  if (result == QUERY_REPLIED) {
    m_ulPcapTimeouts = 0;
    m_bFunctionSupportDone = 1;
    const UCHAR functions = m_ucFunctionSupport.load();
    // Missing functions need no query, so their steps are closed here. A value of 0x20 closes the
    // key step and leaves the pen step open.
    if (!(functions & kFunctionVirtualKeys)) m_bVKInfoDone = 1;
    if (!(functions & kFunctionActivePen)) m_bPenInfoDone = 1;
    FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 09-01 : functions 0x%x \n", functions);
  } else if (result == QUERY_TIMEOUT && ++m_ulPcapTimeouts >= kPcapGiveUp) {
    // Reset so that the next query to use the counter has its full six tries.
    m_ulPcapTimeouts = 0;
    m_bFunctionSupportDone = 1;
    m_bVKInfoDone = 1;
    m_bPenInfoDone = 1;
    FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 09-01 over retry count.\n");
  }
  return QUERY_OTHER;
}

ULONG CPenCore::QueryPenInfo() {
  m_bPenInfoWaiting = 1;
  KeClearEvent(&m_kCmdReplyEvent);
  const UCHAR packet[] = {0x03, 0x03, H2D_QUERY_FUNCTION, QUERY_FUNCTION_SUB, 0x02};
  WriteCommand(packet, sizeof(packet));
  const ULONG result = WaitStopOrEvent(m_EEPROMThread.StopEvent(), &m_kCmdReplyEvent, kPcapTimeoutMs);
  m_bPenInfoWaiting = 0;
  if (result == QUERY_STOPPED) return QUERY_STOPPED;
  if (result == QUERY_REPLIED) {
    m_ulPcapTimeouts = 0;
    // PenInfo is filled from the reply and corrected in place, so the lock covers the whole
    // correction.
    ExAcquireFastMutex(&m_TableMutex);
    PEN_INFO& info = PenInfo;
    const BOOLEAN big = Uses16KReports();
    USHORT levels;
    if (info.LogicalResolutionX && info.LogicalResolutionY) {
      if (big) {
        levels = 0x1000;
      } else {
        // Without 16K reports the reported resolution is replaced by 4096 x 4096 with 1024
        // pressure levels. With them it is kept and 4096 levels are used.
        info.LogicalResolutionX = 0x1000;
        info.LogicalResolutionY = 0x1000;
        levels = 0x400;
      }
    } else if (info.MPPLogicalResolutionX && info.MPPLogicalResolutionY) {
      // Used when either main resolution value is zero and both MPP values are present. The 4096
      // levels apply here whatever the report size.
      info.LogicalResolutionX = info.MPPLogicalResolutionX;
      info.LogicalResolutionY = info.MPPLogicalResolutionY;
      levels = 0x1000;
    } else {
      // Neither pair is usable: the default is 16384 x 16384 with 4096 levels for 16K reports,
      // otherwise 4096 x 4096 with 1024.
      info.LogicalResolutionX = big ? 0x4000 : 0x1000;
      info.LogicalResolutionY = info.LogicalResolutionX;
      levels = big ? 0x1000 : 0x400;
    }
    AdjustPenInfo(&info, &levels);
    // Copied after AdjustPenInfo, which may change both the resolution and the levels, and before
    // the lock is released.
    const USHORT maxX = info.LogicalResolutionX;
    const USHORT maxY = info.LogicalResolutionY;
    ExReleaseFastMutex(&m_TableMutex);
    m_PenMaxX = maxX;
    m_PenMaxY = maxY;
    m_PenPressureLevels = levels;
    m_HybridModeFlag = HYBRID_MODE_WITH_ACPEN;
    m_ulControllerHybridMode = HYBRID_MODE_WITH_ACPEN;
    m_bPenInfoDone = 1;
    FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 09-02 : pen %d x %d, %d levels \n", maxX, maxY, levels);
  } else if (result == QUERY_TIMEOUT && ++m_ulPcapTimeouts >= kPcapGiveUp) {
    m_ulPcapTimeouts = 0;
    m_bPenInfoDone = 1;
    // After giving up, both hybrid mode fields get 1 instead of HYBRID_MODE_WITH_ACPEN, and the
    // pen ranges keep their earlier values.
    m_HybridModeFlag = 1;
    m_ulControllerHybridMode = 1;
    FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 09-02 over retry count.\n");
  }
  return QUERY_OTHER;
}

ULONG CPenCore::QueryVKInfo() {
  m_bVKInfoWaiting = 1;
  KeClearEvent(&m_kCmdReplyEvent);
  const UCHAR packet[] = {0x03, 0x03, H2D_QUERY_FUNCTION, QUERY_FUNCTION_SUB, 0x01};
  WriteCommand(packet, sizeof(packet));
  const ULONG result = WaitStopOrEvent(m_EEPROMThread.StopEvent(), &m_kCmdReplyEvent, kPcapTimeoutMs);
  m_bVKInfoWaiting = 0;
  if (result == QUERY_STOPPED) return QUERY_STOPPED;
  if (result == QUERY_REPLIED) {
    m_ulPcapTimeouts = 0;
    m_bVKInfoDone = 1;
  } else if (result == QUERY_TIMEOUT && ++m_ulPcapTimeouts >= kPcapGiveUp) {
    m_ulPcapTimeouts = 0;
    m_bVKInfoDone = 1;
    FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 09-03 over retry count.\n");
  }
  return QUERY_OTHER;
}

ULONG CPenCore::QueryDeviceInfo(ULONG* timeouts) {
  m_bDevInfoWaiting = 1;
  // Device information has its own event, so a late reply to one of the other queries cannot end
  // this wait.
  KeClearEvent(&m_kGetDevInfoEvent);
  const UCHAR packet[] = {0x03, 0x02, H2D_PCAP_INFO, PCAP_INFO_SUB};
  WriteCommand(packet, sizeof(packet));
  const ULONG result = WaitStopOrEvent(m_EEPROMThread.StopEvent(), &m_kGetDevInfoEvent, kPcapTimeoutMs);
  m_bDevInfoWaiting = 0;
  if (result == QUERY_STOPPED) {
    // Lets a waiter on the start event go when the thread is being stopped. m_bDevInfoReceived is
    // not set by this path.
    KeSetEvent(&m_kStartDeviceGetDevInfoEvent, IO_NO_INCREMENT, FALSE);
    return QUERY_STOPPED;
  }
  if (result == QUERY_REPLIED) {
    *timeouts = 0;
    const USHORT pid = SnapshotDevInfo().DevPid;
    // Done before MarkDevInfoReceived, which wakes waiters and completes the pending feature
    // request.
    ApplyAutoCalSource(pid);
    MarkDevInfoReceived();
    FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 09-04 : product id 0x%x \n", pid);
  } else if (result == QUERY_TIMEOUT && ++*timeouts >= kPcapGiveUp) {
    *timeouts = 0;
    MarkDevInfoReceived();
    FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread 09-04 over retry count.\n");
  }
  return QUERY_OTHER;
}

// ---------------------------------------------------------------------------------------------
// The calibration block from the controller

ULONG CPenCore::ReadCalSourceFromEEPROM() {
  FW_TRACE(m_G, DBG_STARTUP, " DEFAULT_CAL_SOURCE_FROM_EEPROM \n");
  // Each call asks for one word. The index moves on only after a reply, so a time-out makes the
  // next call ask for the same word again.
  const UCHAR index = m_EEPROMReadIndex.load();
  // Stays set between calls until the block is accepted or replaced, or the thread ends.
  m_bLoadingEEPROM = 1;
  KeClearEvent(&m_kEEPROMReadEvent);
  const UCHAR packet[] = {0x03, 0x02, H2D_GETEEPROM, index};
  WriteCommand(packet, sizeof(packet));
  const ULONG result = WaitStopOrEvent(m_EEPROMThread.StopEvent(), &m_kEEPROMReadEvent, kEEPROMWordTimeoutMs);
  if (result == QUERY_STOPPED) return QUERY_STOPPED;
  if (result == QUERY_REPLIED) {
    m_EEPROMReadIndex = static_cast<UCHAR>(index + 1);
  } else if (result != QUERY_TIMEOUT) {
    FW_TRACE(m_G, DBG_STARTUP, " Other Status \n");
  }
  KeClearEvent(&m_kEEPROMReadEvent);
  if (m_EEPROMReadIndex.load() >= EEPROM_WORDS) {
    // The index shows how many replies were awaited, the mask which words came in. Both the full
    // mask and the block's own check must hold before the tables use it.
    if (m_EEPROMReadMask.load() == kAllWords && IsEEPROMValid()) {
      // The controller's block checks: the tables follow it, then it is stored and points pass.
      m_Dev.AcquirePowerMutex();
      m_bLoadingEEPROM = 0;
      UpdateCalInfoFromEEPROM();
      UpdateLinzInfoFromEEPROM();
      m_Dev.ReleasePowerMutex();
      UpdateEEPROMInHardwareKey();
      m_bEEPROMOk = 1;
      FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread : calibration block loaded \n");
    } else if (++m_ulBadEEPROMPasses >= kEEPROMBadPassLimit) {
      UseStoredEEPROMInstead();
    } else {
      FW_TRACE(m_G, DBG_STARTUP, " EEPROM Thread : calibration block invalid, read again \n");
      // Bits left from the failed pass would let old words count as freshly read in the next one.
      m_EEPROMReadMask = 0;
      m_EEPROMReadIndex = 0;
    }
  }
  return QUERY_OTHER;
}

VOID CPenCore::UseStoredEEPROMInstead() {
  // The words read are damaged: the registry copy (never overwritten by them) comes back, or the
  // default block when that copy is not valid either. The panel works uncalibrated, and a
  // calibration can still write a good block to the controller.
  QueryEEPROMInHardwareKey();
  // Taken before the default block is loaded, because the trace below reports which of the two was
  // used.
  const BOOLEAN stored = IsEEPROMValid();
  if (!stored) SetDefaultEEPROM();
  FW_TRACE(m_G, DBG_STARTUP,
           " EEPROM Thread : the controller's calibration block failed %u passes, the %s block is used \n",
           static_cast<unsigned>(m_ulBadEEPROMPasses), stored ? "registry" : "default");
  m_Dev.AcquirePowerMutex();
  m_bLoadingEEPROM = 0;
  UpdateCalInfoFromEEPROM();
  UpdateLinzInfoFromEEPROM();
  m_Dev.ReleasePowerMutex();
  m_EEPROMReadMask = 0;
  m_bEEPROMOk = 1;
}

// ---------------------------------------------------------------------------------------------
// The extended-EEPROM thread

VOID CPenCore::AccessEEPROMExThreadRoutine(PVOID context) {
  auto* self = static_cast<CPenCore*>(context);
  FW_TRACE(self->m_G, DBG_EXTEEPROM, "AccessEEPROMExThreadRoutine : Enter\n");
  // Every way out of this call, a stop included, returns here, so the flags below are reset in one
  // place.
  self->RunEEPROMExAccess();
  self->m_bNeedAccessEEPROMEx = 0;
  self->m_bReadingEEPROMEx = 0;
  // Cleared even after success, because the read loop is skipped while it is set and a later run
  // has to read again.
  self->m_bEEPROM_EX_Ok = 0;
  FW_TRACE(self->m_G, DBG_EXTEEPROM, "AccessEEPROMExThreadRoutine : Leave\n");
  self->m_EEPROM_EX_Thread.Exiting();
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// Writes one word and waits for its echo, up to five tries of 2 seconds each. A stop request ends
// it at once; other outcomes are retried and finally reported as QUERY_TIMEOUT.
ULONG CPenCore::WriteEEPROMExWord(UCHAR address, USHORT value) {
  PKEVENT stop = m_EEPROM_EX_Thread.StopEvent();
  for (ULONG attempt = 0; attempt < kExWriteTries; ++attempt) {
    // The controller echoes the word written: the reply routing matches it like a read.
    m_EEPROMExIndex = static_cast<UCHAR>(address - kEEPROMExBase);
    KeClearEvent(&m_kEEPROMExReplyEvent);
    // The low byte goes first: 0x0301 for address 0xD7 ends the packet with D7 01 03.
    const UCHAR packet[] = {0x03, 0x04, H2D_SETEEPROM_EX, address, static_cast<UCHAR>(value & 0xFF),
                            static_cast<UCHAR>(value >> 8)};
    WriteCommand(packet, sizeof(packet));
    const ULONG result = WaitStopOrEvent(stop, &m_kEEPROMExReplyEvent, kEEPROMExWriteTimeoutMs);
    if (result == QUERY_STOPPED || result == QUERY_REPLIED) return result;
  }
  return QUERY_TIMEOUT;
}

VOID CPenCore::RunEEPROMExAccess() {
  PKEVENT stop = m_EEPROM_EX_Thread.StopEvent();
  KeClearEvent(&m_kEEPROMExReplyEvent);
  m_EEPROMExIndex = 0;
  // The start-up thread sets this flag when it ends, which keeps the two threads from querying the
  // controller at the same time.
  while (!m_bNeedAccessEEPROMEx.load()) {
    if (WaitStopOrEvent(stop, nullptr, kIdleWaitExMs) == QUERY_STOPPED) return;
    FW_TRACE(m_G, DBG_EXTEEPROM, "AccessEEPROMExThreadRoutine : do not thing.\n");
  }
  while (m_Dev.IsLowPower()) {
    if (WaitStopOrEvent(stop, nullptr, kLowPowerWaitExMs) == QUERY_STOPPED) return;
  }

  // Read phase.
  ULONG failures = 0;
  BOOLEAN readFailed = FALSE;
  m_EEPROMExReadMask = 0;
  // The flag also ends the loop after too many failures; readFailed tells the two cases apart.
  while (!m_bEEPROM_EX_Ok.load()) {
    m_bReadingEEPROMEx = 1;
    const UCHAR index = m_EEPROMExIndex.load();
    KeClearEvent(&m_kEEPROMExReplyEvent);
    // The index counts from 0 inside the block while the controller expects its own word address:
    // index 23 is sent as 215.
    const UCHAR packet[] = {0x03, 0x02, H2D_GETEEPROM_EX, static_cast<UCHAR>(index + kEEPROMExBase)};
    WriteCommand(packet, sizeof(packet));
    const ULONG result = WaitStopOrEvent(stop, &m_kEEPROMExReplyEvent, kEEPROMExReadTimeoutMs);
    if (result == QUERY_STOPPED) return;
    if (result == QUERY_REPLIED) {
      m_EEPROMExIndex = static_cast<UCHAR>(index + 1);
    } else if (result == QUERY_TIMEOUT) {
      FW_TRACE(m_G, DBG_EXTEEPROM, "AccessEEPROMExThreadRoutine: Read EEPROM Timeout!!!\n");
      ++failures;
    }
    if (m_EEPROMExIndex.load() >= EEPROM_WORDS) {
      if (m_EEPROMExReadMask.load() == kAllWords) {
        // Keeps the words from changing under the checksum, which covers words 0 to 62 and is
        // compared with word 63.
        ExAcquireFastMutex(&m_TableMutex);
        const BOOLEAN valid =
            HIDVIL200ParamCheckSum(m_EEPROMEx, EEPROM_WORDS - 1, 0x55) == m_EEPROMEx[EEPROM_WORDS - 1] ? TRUE : FALSE;
        ExReleaseFastMutex(&m_TableMutex);
        if (valid) {
          m_bEEPROM_EX_Ok = 1;
          FW_TRACE(m_G, DBG_EXTEEPROM, "AccessEEPROMExThreadRoutine: m_bEEPROM_EX_Ok\n");
          break;
        }
        ++failures;
      }
      m_EEPROMExIndex = 0;
      m_EEPROMExReadMask = 0;
    }
    // Failures add up over the whole read phase and are not reset by a good reply, so seven in
    // total end it.
    if (failures >= kExReadFailures) {
      m_bEEPROM_EX_Ok = 1;
      readFailed = TRUE;
    }
  }
  if (readFailed) {
    // The block is incomplete or damaged: a checksum over it would store garbage.
    FW_TRACE(m_G, DBG_EXTEEPROM, "AccessEEPROMExThreadRoutine: read failed, nothing written.\n");
    return;
  }

  // Write phase: the low-power delay time and the block's checksum.
  ExAcquireFastMutex(&m_TableMutex);
  m_EEPROMEx[kLowPowerDelayAddress - kEEPROMExBase] = kLowPowerDelay;
  // Computed after the new delay is in place and under the same lock, so the sum matches the block
  // as it will stand in the controller.
  const USHORT sum = HIDVIL200ParamCheckSum(m_EEPROMEx, EEPROM_WORDS - 1, 0x55);
  m_EEPROMEx[EEPROM_WORDS - 1] = sum;
  ExReleaseFastMutex(&m_TableMutex);
  // The checksum is sent only after this word is confirmed. If the delay cannot be written, the
  // controller's stored checksum is left alone.
  ULONG result = WriteEEPROMExWord(kLowPowerDelayAddress, kLowPowerDelay);
  if (result == QUERY_STOPPED) return;
  if (result != QUERY_REPLIED) {
    FW_TRACE(m_G, DBG_EXTEEPROM,
             " AccessEEPROMExThreadRoutine : Can not set LowPowerDelayTime 5 times!!!! Stop to set LowPowerDelayTime.\n");
    return;
  }
  result = WriteEEPROMExWord(kParamChecksumAddress, sum);
  if (result == QUERY_STOPPED) return;
  if (result != QUERY_REPLIED) {
    FW_TRACE(m_G, DBG_EXTEEPROM,
             " AccessEEPROMExThreadRoutine : Can not set CheckSum 5 times!!!! Stop to set LowPowerDelayTime.\n");
    return;
  }
  FW_TRACE(m_G, DBG_EXTEEPROM, " AccessEEPROMExThreadRoutine : set EEPROMEx 63 completed. \n");
}
