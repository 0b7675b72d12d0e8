// The pen's settings in the registry and the driver's copy of the calibration block.
//
// Device-key family: a value is looked up in the device key, then in the service key, then its
// default is taken; whatever the device key lacked is written back to it, so the device key
// holds every such value after the first start. Service-key switches are only read.
#include "driver/framework/PenCore.h"

#include <cstring>

namespace {

// The block a device starts from when nothing is stored (word 63 is computed when used).
constexpr USHORT kDefaultEEPROM[EEPROM_WORDS - 1] = {
    102, 102, 1945, 102, 102, 1945, 1945, 1945,  // 0-7 corners
    0,   0,   0,    0,   0,   0,    0,    0,     // 8-32 linearization table
    0,   0,   0,    0,   0,   0,    0,    0,    0,   0, 0, 0, 0, 0, 0, 0, 0,
    102, 102, 1945, 102, 102, 1945, 1945, 1945,  // 33-40 corners measured with the table
    0,   0,   0,    0,   0,   0,    0,    0,    0,   0, 0, 0, 0, 0, 0, 0, 0, 0,  // 41-58
    0x0100, 0x0032, 0x0007, 0x8010,             // 59-62
};
// The array bound comes from EEPROM_WORDS, so this pins the block at 64 words: 63 listed here plus
// the checksum. The word indexes used further down (0-7, 8-32, 33-40) are fixed numbers and would
// not follow a change of EEPROM_WORDS.
static_assert(sizeof(kDefaultEEPROM) == 63 * sizeof(USHORT));

// Size of the stored form, two bytes a word with the low byte first. A registry block of another
// length is not accepted as calibration data.
constexpr ULONG kEEPROMBytes = EEPROM_WORDS * sizeof(USHORT);  // 128
constexpr ULONG kEdgeInfoBytes = sizeof(EdgeInfo);              // 28
constexpr ULONG kMaxHybridCount = PT_STATE_BUF_SIZE;           // 60

// Value names are ASCII: a narrow copy for the traces.
struct CNarrowName {
  // Copies at most 63 characters and cuts off the rest; a null name gives an empty string. Masking
  // with 0x7F keeps the result in the ASCII range.
  explicit CNarrowName(PCWSTR name) {
    ULONG i = 0;
    for (; name && name[i] && i + 1 < sizeof(m_text); ++i) m_text[i] = static_cast<char>(name[i] & 0x7F);
    m_text[i] = 0;
  }
  // The pointer refers to the object's own buffer. With a temporary, as in the traces here, it is
  // valid until the end of that full expression and must not be kept.
  const char* c_str() const { return m_text; }
  char m_text[64] = {};
};

NTSTATUS ServiceValueRoutine(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID entryContext);

// What ReadServiceValue hands to its callback: the type and exact length wanted, where to put the
// data, and whether a matching value was seen. Type REG_NONE stands for any type.
struct SERVICE_VALUE_QUERY {
  ULONG Type;
  PVOID Data;
  ULONG Length;
  BOOLEAN Found;
};

// Copies the value when type and length both fit. A mismatch still returns success and is reported
// by Found staying FALSE, which ReadServiceValue turns into an error. Since the length must be
// equal, Data is never overrun and never partly filled.
NTSTATUS ServiceValueRoutine(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID entryContext) {
  auto* query = static_cast<SERVICE_VALUE_QUERY*>(entryContext);
  if ((query->Type == REG_NONE || type == query->Type) && length == query->Length && data) {
    RtlCopyMemory(query->Data, data, length);
    query->Found = TRUE;
  }
  return STATUS_SUCCESS;
}

BOOLEAN Is16KProduct(USHORT pid) { return pid == 0xC002 || pid == 0xC003 || pid == 0xC300; }

// Brings a count into 1 to 60: 0 becomes 1, 10 stays, 200 becomes 60.
ULONG ClampHybridCount(ULONG count) {
  if (count < 1) return 1;
  return count > kMaxHybridCount ? kMaxHybridCount : count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registry access

NTSTATUS CPenCore::OpenDeviceKey(ACCESS_MASK access, PHANDLE key) {
  *key = nullptr;
  // On success the caller owns the handle and must close it with ZwClose. On failure the handle is
  // null and there is nothing to close.
  NTSTATUS status = IoOpenDeviceRegistryKey(m_Dev.PhysicalDO(), PLUGPLAY_REGKEY_DEVICE, access, key);
  if (!NT_SUCCESS(status)) {
    FW_TRACE(m_G, DBG_FIFO, "IoOpenDeviceRegistryKey Fail! %x\n", static_cast<unsigned>(status));
    *key = nullptr;
  }
  return status;
}

// Copies at most capacity bytes but reports the full stored length, so callers can tell a value
// that is too short or of an unexpected size. The stored type is not examined; callers decide by
// length alone. On failure length is 0 and data is untouched.
NTSTATUS CPenCore::ReadKeyValue(HANDLE key, PCWSTR name, PVOID data, ULONG capacity, PULONG length) {
  *length = 0;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  // Room for the header, the name, its alignment and the data the caller takes; a longer value
  // is read again with the size the first query reported.
  ULONG size = static_cast<ULONG>(FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name)) + valueName.Length + 8 + capacity;
  // The first pass uses the estimated size. A second one follows when the registry reports that
  // more room is needed, with a new buffer of exactly that size.
  for (int pass = 0; pass < 2; ++pass) {
    auto* info = static_cast<PKEY_VALUE_FULL_INFORMATION>(m_G.AllocatePool(size, PagedPool));
    if (!info) return STATUS_INSUFFICIENT_RESOURCES;
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValueFullInformation, info, size, &needed);
    if (NT_SUCCESS(status)) {
      const ULONG offset = info->DataOffset;
      const ULONG dataLength = info->DataLength;
      // Offset and length are checked against the buffer before the copy. Subtracting instead of
      // adding avoids wrap-around: with size 60 and offset 20, a dataLength of up to 40 passes.
      // The second test relies on the first, since size - offset must not go below zero.
      if (offset > size || dataLength > size - offset) {
        m_G.FreePool(info);
        return STATUS_UNSUCCESSFUL;
      }
      *length = dataLength;
      RtlCopyMemory(data, reinterpret_cast<PUCHAR>(info) + offset, dataLength < capacity ? dataLength : capacity);
      m_G.FreePool(info);
      return STATUS_SUCCESS;
    }
    // The buffer is released before the retry is decided, so neither the error return nor the next
    // pass leaks it.
    m_G.FreePool(info);
    // Limits the retry to one and to 64 KB, so that an oversized value cannot demand an
    // arbitrarily large pool block. Other errors, such as a missing value, go straight to the
    // caller.
    const BOOLEAN again = (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) && pass == 0 &&
                          needed > size && needed <= 0x10000;
    if (!again) return status;
    size = needed;
  }
  return STATUS_UNSUCCESSFUL;
}

// Succeeds when the value exists with the wanted type and exact length. In all other cases data
// keeps what the caller put there, which is why callers can preset it.
NTSTATUS CPenCore::ReadServiceValue(PCWSTR name, ULONG type, PVOID data, ULONG length) {
  SERVICE_VALUE_QUERY query{type, data, length, FALSE};
  // The second, zeroed entry ends the table for the registry routine.
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].QueryRoutine = ServiceValueRoutine;
  // Makes a missing value an error; without the flag it would be passed over quietly.
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &query;
  table[0].DefaultType = REG_NONE;

  NTSTATUS status = QueryRegistryValues(RTL_REGISTRY_SERVICES, m_G.ServiceName(), table);
  // A value that is present but has the wrong type or length is reported as not found, so callers
  // treat it just like an absent one and fall back to their default.
  if (NT_SUCCESS(status) && !query.Found) status = STATUS_OBJECT_NAME_NOT_FOUND;
  return status;
}

// Leaves the setting alone when the read fails. Callers depend on this: the current or preset
// value then serves as the default.
NTSTATUS CPenCore::ReadServiceDword(PCWSTR name, std::atomic<ULONG>* setting) {
  ULONG value = 0;
  NTSTATUS status = ReadServiceValue(name, REG_DWORD, &value, sizeof(value));
  if (NT_SUCCESS(status)) {
    setting->store(value);
    FW_TRACE(m_G, DBG_FIFO, "Query %s In Service Key : 0x%x\n", CNarrowName(name).c_str(), static_cast<unsigned>(value));
  }
  return status;
}

// These switches are stored as a REG_DWORD although the member is one byte. The low eight bits
// count, so 0x101 is read as 1 and 0x100 as 0.
NTSTATUS CPenCore::ReadServiceByte(PCWSTR name, std::atomic<UCHAR>* setting) {
  ULONG value = 0;
  NTSTATUS status = ReadServiceValue(name, REG_DWORD, &value, sizeof(value));
  if (NT_SUCCESS(status)) setting->store(static_cast<UCHAR>(value & 0xFF));
  return status;
}

NTSTATUS CPenCore::WriteDeviceKeyValue(PCWSTR name, ULONG type, const VOID* data, ULONG length) {
  HANDLE key = nullptr;
  NTSTATUS status = OpenDeviceKey(KEY_WRITE, &key);
  if (!NT_SUCCESS(status)) return status;
  // With RTL_REGISTRY_HANDLE the path argument carries an open key handle instead of a string,
  // hence the cast.
  status = RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, reinterpret_cast<PCWSTR>(key), name, type,
                                 const_cast<PVOID>(data), length);
  if (!NT_SUCCESS(status)) {
    FW_TRACE(m_G, DBG_FIFO, "RtlWriteRegistryValue : %s Fail : %x\n", CNarrowName(name).c_str(),
             static_cast<unsigned>(status));
  }
  // Reached after a failed write too, so the handle is closed on both outcomes.
  ZwClose(key);
  return status;
}

// The result tells whether the device key could be opened, not where the value came from or
// whether the write-back worked. If the key does not open, the setting keeps its value and not
// even the default is applied. Once a value has been written back, later starts find it in the
// device key and no longer consult the service key. For example, BEEP_DURATION absent from both
// keys gives 200, and 200 is then stored.
NTSTATUS CPenCore::LookUpDeviceDword(PCWSTR name, std::atomic<ULONG>* setting, NTSTATUS (CPenCore::*serviceQuery)(),
                                     ULONG def, NTSTATUS (CPenCore::*writer)(), BOOLEAN* foundInDeviceKey) {
  if (foundInDeviceKey) *foundInDeviceKey = FALSE;
  HANDLE key = nullptr;
  const NTSTATUS openStatus = OpenDeviceKey(KEY_READ, &key);
  if (!NT_SUCCESS(openStatus)) return openStatus;
  ULONG value = 0;
  ULONG length = 0;
  NTSTATUS status = ReadKeyValue(key, name, &value, sizeof(value), &length);
  // Closed before the fallback, because the writer opens the device key again for itself with
  // write access.
  ZwClose(key);
  // A lack of memory does not mean that the value is absent. Going on would replace a stored
  // setting with the default.
  if (status == STATUS_INSUFFICIENT_RESOURCES) return openStatus;  // no buffer: the setting stays
  // A longer value is accepted too; its first four bytes are used.
  if (NT_SUCCESS(status) && length >= sizeof(ULONG)) {
    setting->store(value);
    if (foundInDeviceKey) *foundInDeviceKey = TRUE;
    FW_TRACE(m_G, DBG_FIFO, "Query %s In Hardware Key : 0x%x\n", CNarrowName(name).c_str(), static_cast<unsigned>(value));
    return openStatus;
  }
  // Absent, or too short to hold a value: the service key, then the default; stored back.
  if (!NT_SUCCESS((this->*serviceQuery)())) setting->store(def);
  // The writer takes its value from the member, so it must run after the service query or the
  // default has filled that same member. Setting, service query and writer passed in must
  // therefore belong together. A failed write is not reported and leaves the setting valid in
  // memory.
  FW_TRACE(m_G, DBG_FIFO, "Update In Hardware Key.\n");
  (this->*writer)();
  return openStatus;
}

// ---------------------------------------------------------------------------------------------
// Device-key family

NTSTATUS CPenCore::QueryAutoRightButtonDurationInHardwareKey() {
  return LookUpDeviceDword(u"AUTO_RIGHT_BUTTON_DURATION", &m_AutoRightButtonDuration,
                           &CPenCore::QueryAutoRightButtonDurationInServiceKey, 50,
                           &CPenCore::SetAutoRightButtonDurationInHardwareKey);
}
NTSTATUS CPenCore::QueryAutoRightButtonModeInHardwareKey() {
  return LookUpDeviceDword(u"AUTO_RIGHT_BUTTON", &m_AutoRightButtonMode, &CPenCore::QueryAutoRightButtonModeInServiceKey,
                           0, &CPenCore::SetAutoRightButtonModeInHardwareKey);
}
NTSTATUS CPenCore::QueryBeepDurationInHardwareKey() {
  return LookUpDeviceDword(u"BEEP_DURATION", &m_BeepDuration, &CPenCore::QueryBeepDurationInServiceKey, 200,
                           &CPenCore::SetBeepDurationInHardwareKey);
}
NTSTATUS CPenCore::QueryBeepFrequencyInHardwareKey() {
  return LookUpDeviceDword(u"BEEP_FREQUENCY", &m_BeepFrequency, &CPenCore::QueryBeepFrequencyInServiceKey, 1000,
                           &CPenCore::SetBeepFrequencyInHardwareKey);
}
NTSTATUS CPenCore::QueryBeepModeInHardwareKey() {
  return LookUpDeviceDword(u"BEEP_MODE", &m_BeepMode, &CPenCore::QueryBeepModeInServiceKey, 0,
                           &CPenCore::SetBeepModeInHardwareKey);
}
NTSTATUS CPenCore::QueryCaliSourceInHardwareKey() {
  return LookUpDeviceDword(u"CALI_SOURCE", &m_CaliSource, &CPenCore::QueryCalSourceInServiceKey, 0,
                           &CPenCore::SetCaliSourceInHardwareKey);
}
NTSTATUS CPenCore::QueryConstModeInHardwareKey() {
  return LookUpDeviceDword(u"ConstMode", &m_ulConstMode, &CPenCore::QueryConstModeInServiceKey, 1,
                           &CPenCore::SetConstModeInHardwareKey);
}
NTSTATUS CPenCore::QueryConstRangeInHardwareKey() {
  return LookUpDeviceDword(u"ConstRange", &m_ulConstRange, &CPenCore::QueryConstRangeInServiceKey, 192,
                           &CPenCore::SetConstRangeInHardwareKey);
}
NTSTATUS CPenCore::QueryDef2MultiInHardwareKey() {
  return LookUpDeviceDword(u"Def2Multi", &m_Def2Multi, &CPenCore::QueryDef2MultiInServiceKey, 0,
                           &CPenCore::SetDef2MultiInHardwareKey);
}
NTSTATUS CPenCore::QueryHIDTouchEmulModeInHardwareKey() {
  return LookUpDeviceDword(u"TouchEmulMode", &m_ulTouchEmulMode, &CPenCore::QueryHIDTouchEmulModeInServiceKey, 0,
                           &CPenCore::SetHIDTouchEmulModeInHardwareKey);
}
// The service query already sets 0 when it fails, which agrees with the default given here.
NTSTATUS CPenCore::QueryTouchDisableInHardwareKey() {
  return LookUpDeviceDword(u"TOUCH_DISABLE", &m_TouchDisable, &CPenCore::QueryTouchDisableInServiceKey, 0,
                           &CPenCore::SetTouchDisableInHardwareKey);
}

// Does not use LookUpDeviceDword, because an id from the service key is put through a rule before
// it is stored.
NTSTATUS CPenCore::QueryReportIDInHardwareKey() {
  // The look-up goes through a scratch setting so that the rule below sees the value found.
  std::atomic<ULONG> found{REPORTID_PEN};
  HANDLE key = nullptr;
  const NTSTATUS openStatus = OpenDeviceKey(KEY_READ, &key);
  if (!NT_SUCCESS(openStatus)) return openStatus;
  ULONG value = 0;
  ULONG length = 0;
  NTSTATUS status = ReadKeyValue(key, u"REPORT_ID", &value, sizeof(value), &length);
  ZwClose(key);
  if (status == STATUS_INSUFFICIENT_RESOURCES) return openStatus;
  if (NT_SUCCESS(status) && length >= sizeof(ULONG)) {
    m_ActiveReportID = value;  // the device key's value is used as it stands
    return openStatus;
  }
  ULONG id = REPORTID_PEN;
  if (NT_SUCCESS(ReadServiceDword(u"REPORT_ID", &found))) id = found.load();
  // The mouse id from the service key is kept; another id is replaced by the one that suits the
  // report width. On a product without 16K reports a service value other than the mouse id thus
  // ends as REPORTID_PEN. Uses16KReports depends on m_bOnlyReportHIDPkt2Dev, so that switch must
  // have been read and corrected before this runs.
  if (id != REPORTID_MOUSE) id = Uses16KReports() ? REPORTID_HYBRID_MULTI_16K_NO_WH : REPORTID_PEN;
  m_ActiveReportID = id;
  FW_TRACE(m_G, DBG_FIFO, "QueryReportIDInServiceKey : ActiveReportID 0x%x\n", static_cast<unsigned>(id));
  FW_TRACE(m_G, DBG_FIFO, "Update In Hardware Key.\n");
  // Writes m_ActiveReportID, so the member must be set first.
  SetReportIDInHardwareKey();
  return openStatus;
}

NTSTATUS CPenCore::QueryPhySizeInHardwareKey() {
  // 0 (the default) means "not set": the current maxima stay; the value found is stored back.
  struct {
    PCWSTR Name;
    std::atomic<ULONG>* Setting;
  } const sizes[2] = {{u"PhySizeX", &m_PhySizeX}, {u"PhySizeY", &m_PhySizeY}};
  HANDLE key = nullptr;
  const NTSTATUS openStatus = OpenDeviceKey(KEY_READ, &key);
  if (!NT_SUCCESS(openStatus)) return openStatus;
  BOOLEAN inDeviceKey[2] = {FALSE, FALSE};
  ULONG values[2] = {0, 0};
  BOOLEAN noBuffer = FALSE;
  for (int i = 0; i < 2; ++i) {
    ULONG length = 0;
    NTSTATUS status = ReadKeyValue(key, sizes[i].Name, &values[i], sizeof(ULONG), &length);
    if (status == STATUS_INSUFFICIENT_RESOURCES) noBuffer = TRUE;
    inDeviceKey[i] = NT_SUCCESS(status) && length >= sizeof(ULONG);
    // A value that is too short may have filled some of the bytes; they are dropped before the
    // service key is asked.
    if (!inDeviceKey[i]) values[i] = 0;
  }
  ZwClose(key);
  // If either read ran out of memory, both sizes are left alone, in memory and in the registry.
  if (noBuffer) return openStatus;
  for (int i = 0; i < 2; ++i) {
    if (!inDeviceKey[i] && !NT_SUCCESS(ReadServiceValue(sizes[i].Name, REG_DWORD, &values[i], sizeof(ULONG))))
      values[i] = 0;
    // A 0 is not put into the member but is still written to the device key when it was absent
    // there. From then on the device key answers "not set" and the service key is no longer asked.
    if (values[i] != 0) sizes[i].Setting->store(values[i]);
    if (!inDeviceKey[i]) {
      FW_TRACE(m_G, DBG_FIFO, "Update In Hardware Key.\n");
      WriteDeviceKeyValue(sizes[i].Name, REG_DWORD, &values[i], sizeof(ULONG));
    }
  }
  return openStatus;
}

// Reads into a local copy first and takes m_TableMutex just for the assignment. A fast mutex
// raises the IRQL to APC_LEVEL, while the registry calls need PASSIVE_LEVEL, so they must stay
// outside the lock.
NTSTATUS CPenCore::QueryEdgeInfoInHardwareKey() {
  HANDLE key = nullptr;
  const NTSTATUS openStatus = OpenDeviceKey(KEY_READ, &key);
  if (!NT_SUCCESS(openStatus)) return openStatus;
  EdgeInfo edge{};
  ULONG length = 0;
  NTSTATUS status = ReadKeyValue(key, u"EdgeInfo", &edge, sizeof(edge), &length);
  ZwClose(key);
  if (status == STATUS_INSUFFICIENT_RESOURCES) return openStatus;
  if (NT_SUCCESS(status)) {
    if (length == kEdgeInfoBytes) {
      ExAcquireFastMutex(&m_TableMutex);
      m_EdgeInfo = edge;
      ExReleaseFastMutex(&m_TableMutex);
    } else {
      // Stored with another length: kept as it is, neither replaced nor used.
      FW_TRACE(m_G, DBG_FIFO, "QueryEdgeInfoInHardwareKey Fail!\n");
    }
    return openStatus;
  }
  QueryEdgeInfoInServiceKey();  // without a 28-byte value the current values stay
  FW_TRACE(m_G, DBG_FIFO, "Update In Hardware Key.\n");
  // Stores whatever m_EdgeInfo holds now, be it the service key's value or the current one, so
  // that the next start finds a value of the right length.
  SetEdgeInfoInHardwareKey();
  return openStatus;
}

// Fills words 0-62 from the table and computes word 63 as 0x55 plus their sum, modulo 65536. For
// this table that is 85 + 2 * 8188 + 33097 = 49558, or 0xC196. The sum is kept in 32 bits, which
// 63 words cannot overflow.
VOID CPenCore::SetDefaultEEPROM() {
  ExAcquireFastMutex(&m_TableMutex);
  ULONG sum = 0x55;
  for (ULONG i = 0; i < EEPROM_WORDS - 1; ++i) {
    m_EEPROM[i] = kDefaultEEPROM[i];
    sum += kDefaultEEPROM[i];
  }
  m_EEPROM[EEPROM_WORDS - 1] = static_cast<USHORT>(sum & 0xFFFF);
  ExReleaseFastMutex(&m_TableMutex);
}

NTSTATUS CPenCore::QueryEEPROMInHardwareKey() {
  // The defaults go in first, so each early return below leaves a complete block with a matching
  // checksum.
  SetDefaultEEPROM();

  HANDLE key = nullptr;
  const NTSTATUS openStatus = OpenDeviceKey(KEY_READ, &key);
  if (!NT_SUCCESS(openStatus)) return openStatus;
  UCHAR block[kEEPROMBytes] = {};
  ULONG length = 0;
  NTSTATUS status = ReadKeyValue(key, u"EEPROM_INFO", block, sizeof(block), &length);
  ZwClose(key);
  if (status == STATUS_INSUFFICIENT_RESOURCES) return openStatus;
  // Anything other than exactly 128 bytes counts as absent and is replaced by the service key's
  // block or the defaults.
  if (NT_SUCCESS(status) && length == kEEPROMBytes) {
    // Taken as stored, checksum and all.
    ExAcquireFastMutex(&m_TableMutex);
    // Joins the bytes low byte first: 0x99 followed by 0x07 gives 0x0799, which is 1945.
    for (ULONG i = 0; i < EEPROM_WORDS; ++i) m_EEPROM[i] = static_cast<USHORT>(block[2 * i] | block[2 * i + 1] << 8);
    ExReleaseFastMutex(&m_TableMutex);
    return openStatus;
  }
  // The result can be ignored: on failure m_EEPROM still holds the defaults set at the top.
  QueryEEPROMInServiceKey();
  FW_TRACE(m_G, DBG_FIFO, "Update In Hardware Key.\n");
  // This also recomputes word 63, so a service-key block arriving with another checksum gets a
  // matching one both in memory and in the registry.
  UpdateEEPROMInHardwareKey();
  return openStatus;
}

// ---------------------------------------------------------------------------------------------
// Service-key reads of the device-key family

NTSTATUS CPenCore::QueryAutoRightButtonDurationInServiceKey() {
  // Like most reads in this group, this leaves the member unchanged on failure; LookUpDeviceDword
  // then supplies the default.
  return ReadServiceDword(u"AUTO_RIGHT_BUTTON_DURATION", &m_AutoRightButtonDuration);
}
NTSTATUS CPenCore::QueryAutoRightButtonModeInServiceKey() {
  return ReadServiceDword(u"AUTO_RIGHT_BUTTON", &m_AutoRightButtonMode);
}
NTSTATUS CPenCore::QueryBeepDurationInServiceKey() { return ReadServiceDword(u"BEEP_DURATION", &m_BeepDuration); }
NTSTATUS CPenCore::QueryBeepFrequencyInServiceKey() { return ReadServiceDword(u"BEEP_FREQUENCY", &m_BeepFrequency); }
NTSTATUS CPenCore::QueryBeepModeInServiceKey() { return ReadServiceDword(u"BEEP_MODE", &m_BeepMode); }
NTSTATUS CPenCore::QueryCalSourceInServiceKey() { return ReadServiceDword(u"CALI_SOURCE", &m_CaliSource); }
NTSTATUS CPenCore::QueryConstModeInServiceKey() { return ReadServiceDword(u"ConstMode", &m_ulConstMode); }
NTSTATUS CPenCore::QueryConstRangeInServiceKey() { return ReadServiceDword(u"ConstRange", &m_ulConstRange); }
NTSTATUS CPenCore::QueryDef2MultiInServiceKey() { return ReadServiceDword(u"Def2Multi", &m_Def2Multi); }
NTSTATUS CPenCore::QueryHIDTouchEmulModeInServiceKey() {
  return ReadServiceDword(u"TouchEmulMode", &m_ulTouchEmulMode);
}
// A physical maximum of 0 means "not set" and leaves the current one.
NTSTATUS CPenCore::QueryPhySizeXInServiceKey() {
  ULONG value = 0;
  NTSTATUS status = ReadServiceValue(u"PhySizeX", REG_DWORD, &value, sizeof(value));
  // A stored 0 still returns success, so the status means that the value was found and not that
  // the maximum changed.
  if (NT_SUCCESS(status) && value != 0) m_PhySizeX = value;
  return status;
}
NTSTATUS CPenCore::QueryPhySizeYInServiceKey() {
  ULONG value = 0;
  NTSTATUS status = ReadServiceValue(u"PhySizeY", REG_DWORD, &value, sizeof(value));
  if (NT_SUCCESS(status) && value != 0) m_PhySizeY = value;
  return status;
}
// Takes the id as stored, without the replacement rule that QueryReportIDInHardwareKey applies to
// a service-key value.
NTSTATUS CPenCore::QueryReportIDInServiceKey() { return ReadServiceDword(u"REPORT_ID", &m_ActiveReportID); }
// Sets 0 on failure, so an earlier value does not survive when the entry is gone.
NTSTATUS CPenCore::QueryTouchDisableInServiceKey() {
  NTSTATUS status = ReadServiceDword(u"TOUCH_DISABLE", &m_TouchDisable);
  if (!NT_SUCCESS(status)) m_TouchDisable = 0;
  return status;
}

// REG_NONE accepts the value under any registry type; the 28-byte length alone decides.
NTSTATUS CPenCore::QueryEdgeInfoInServiceKey() {
  EdgeInfo edge{};
  NTSTATUS status = ReadServiceValue(u"EdgeInfo", REG_NONE, &edge, kEdgeInfoBytes);
  if (NT_SUCCESS(status)) {
    ExAcquireFastMutex(&m_TableMutex);
    m_EdgeInfo = edge;
    ExReleaseFastMutex(&m_TableMutex);
  }
  return status;
}

// Needs a REG_BINARY of exactly 128 bytes. On failure m_EEPROM is unchanged; on success the
// checksum word is taken over without a check.
NTSTATUS CPenCore::QueryEEPROMInServiceKey() {
  UCHAR block[kEEPROMBytes] = {};
  NTSTATUS status = ReadServiceValue(u"EEPROM_INFO", REG_BINARY, block, kEEPROMBytes);
  if (NT_SUCCESS(status)) {
    ExAcquireFastMutex(&m_TableMutex);
    for (ULONG i = 0; i < EEPROM_WORDS; ++i) m_EEPROM[i] = static_cast<USHORT>(block[2 * i] | block[2 * i + 1] << 8);
    ExReleaseFastMutex(&m_TableMutex);
  }
  return status;
}

// ---------------------------------------------------------------------------------------------
// Device-key writers

namespace {
// The parameter is a local copy, so its address stays valid for the write and the stored value
// cannot change halfway through it.
NTSTATUS WriteDword(CPenCore* pen, PCWSTR name, ULONG value) {
  return pen->WriteDeviceKeyValue(name, REG_DWORD, &value, sizeof(value));
}
}  // namespace

NTSTATUS CPenCore::SetAutoRightButtonDurationInHardwareKey() {
  return WriteDword(this, u"AUTO_RIGHT_BUTTON_DURATION", m_AutoRightButtonDuration.load());
}
NTSTATUS CPenCore::SetAutoRightButtonModeInHardwareKey() {
  return WriteDword(this, u"AUTO_RIGHT_BUTTON", m_AutoRightButtonMode.load());
}
NTSTATUS CPenCore::SetBeepDurationInHardwareKey() { return WriteDword(this, u"BEEP_DURATION", m_BeepDuration.load()); }
NTSTATUS CPenCore::SetBeepFrequencyInHardwareKey() {
  return WriteDword(this, u"BEEP_FREQUENCY", m_BeepFrequency.load());
}
NTSTATUS CPenCore::SetBeepModeInHardwareKey() { return WriteDword(this, u"BEEP_MODE", m_BeepMode.load()); }
NTSTATUS CPenCore::SetCaliSourceInHardwareKey() { return WriteDword(this, u"CALI_SOURCE", m_CaliSource.load()); }
NTSTATUS CPenCore::SetConstModeInHardwareKey() { return WriteDword(this, u"ConstMode", m_ulConstMode.load()); }
NTSTATUS CPenCore::SetConstRangeInHardwareKey() { return WriteDword(this, u"ConstRange", m_ulConstRange.load()); }
NTSTATUS CPenCore::SetDef2MultiInHardwareKey() { return WriteDword(this, u"Def2Multi", m_Def2Multi.load()); }
NTSTATUS CPenCore::SetHIDTouchEmulModeInHardwareKey() {
  return WriteDword(this, u"TouchEmulMode", m_ulTouchEmulMode.load());
}
// Writes the maximum in force. QueryPhySizeInHardwareKey instead writes back the value it found,
// which may be the 0 that means "not set".
NTSTATUS CPenCore::SetPhySizeXInHardwareKey() { return WriteDword(this, u"PhySizeX", m_PhySizeX.load()); }
NTSTATUS CPenCore::SetPhySizeYInHardwareKey() { return WriteDword(this, u"PhySizeY", m_PhySizeY.load()); }
NTSTATUS CPenCore::SetReportIDInHardwareKey() { return WriteDword(this, u"REPORT_ID", m_ActiveReportID.load()); }
NTSTATUS CPenCore::SetTouchDisableInHardwareKey() { return WriteDword(this, u"TOUCH_DISABLE", m_TouchDisable.load()); }

// Copies the structure under the lock and writes after releasing it, so the registry call runs
// without the fast mutex and the stored bytes belong to one state.
NTSTATUS CPenCore::SetEdgeInfoInHardwareKey() {
  ExAcquireFastMutex(&m_TableMutex);
  const EdgeInfo edge = m_EdgeInfo;
  ExReleaseFastMutex(&m_TableMutex);
  return WriteDeviceKeyValue(u"EdgeInfo", REG_BINARY, &edge, kEdgeInfoBytes);
}

// ---------------------------------------------------------------------------------------------
// Service-key switches

NTSTATUS CPenCore::QueryAutoSetCalSourceInServiceKey() {
  return ReadServiceDword(u"AUTO_SET_CALI_SOURCE", &m_AutoSetCalSource);
}
NTSTATUS CPenCore::QueryFixedInMouseInServiceKey() { return ReadServiceByte(u"FixedInMouse", &m_bFixedInMouseFlag); }
NTSTATUS CPenCore::QueryHybridModeInServiceKey() {
  // 0 none, 1 hybrid multi-touch, 2 with the active pen; anything else is read as the default,
  // so that the descriptor choice and report building agree.
  std::atomic<ULONG> value{m_HybridModeFlag.load()};
  // The scratch value starts as the current mode, so a missing entry keeps that mode, yet it still
  // passes the range check below. Other threads do not see an out-of-range number.
  const NTSTATUS status = ReadServiceDword(u"HybridMode", &value);
  ULONG mode = value.load();
  if (mode > HYBRID_MODE_WITH_ACPEN) {
    FW_TRACE(m_G, DBG_FIFO, "HybridMode %u out of range, the default is used\n", static_cast<unsigned>(mode));
    mode = HYBRID_MODE_WITH_ACPEN;
  }
  m_HybridModeFlag = mode;
  return status;
}
NTSTATUS CPenCore::QueryHybridMaxCountInServiceKey() {
  // Falls back to 10 instead of the previous count when the entry is missing. The scratch variable
  // keeps the raw number out of the member until it is clamped.
  m_HybridMaxCount = 10;
  std::atomic<ULONG> value{10};
  NTSTATUS status = ReadServiceDword(u"HybridMaxCount", &value);
  m_HybridMaxCount = ClampHybridCount(value.load());
  return status;
}
NTSTATUS CPenCore::QueryPenOnlyInServiceKey() { return ReadServiceDword(u"PenOnly", &m_PenOnlyFlag); }
NTSTATUS CPenCore::QueryNoPenInServiceKey() { return ReadServiceDword(u"NoPen", &m_NoPenFlag); }
NTSTATUS CPenCore::QueryNoWTInServiceKey() { return ReadServiceByte(u"NoWT", &m_NoWTFlag); }
NTSTATUS CPenCore::QueryNoSupportFeatureFlageInServiceKey() {
  return ReadServiceByte(u"NoSupportFeature", &m_NoSupportFeatureFlage);
}
NTSTATUS CPenCore::QueryIdleTimeoutInServiceKey() { return ReadServiceDword(u"IdleTimeoutCnt", &m_IdleTimeout); }
// The setting becomes 1, not 0, when the entry is missing or does not fit.
NTSTATUS CPenCore::QueryInRangeInServiceKey() {
  NTSTATUS status = ReadServiceDword(u"IN_RANGE", &m_InRange);
  if (!NT_SUCCESS(status)) m_InRange = 1;
  return status;
}
NTSTATUS CPenCore::QueryMouseClickDelayTimeInServiceKey() {
  return ReadServiceDword(u"MouseClickDelayTime", &m_ulMouseClickDelayTime);
}
NTSTATUS CPenCore::QuerySupportPenTouchSwitchFlagInServiceKey() {
  NTSTATUS status = ReadServiceDword(u"PenTouchSwitchFlag", &m_PenTouchSwitchFlag);
  if (!NT_SUCCESS(status)) m_PenTouchSwitchFlag = 0;
  return status;
}
// The stored number replaces m_ulDevFlags as a whole; bits set there before are not merged in.
NTSTATUS CPenCore::QueryTransposedInServiceKey() { return ReadServiceDword(u"Transposed", &m_ulDevFlags); }
NTSTATUS CPenCore::QueryUseIniDefaultInServiceKey() {
  // Cleared first, because a failed read leaves the member alone and the last start's value would
  // otherwise remain.
  m_UseIniDefault = 0;
  return ReadServiceDword(u"UseIniDefault", &m_UseIniDefault);
}
NTSTATUS CPenCore::QueryReportHIDPktFlagInServiceKey() {
  return ReadServiceByte(u"OnlyReportHIDPkt", &m_bOnlyReportHIDPkt2Dev);
}
NTSTATUS CPenCore::QuerySelectiveSuspendInServiceKey() {
  return ReadServiceDword(u"SELECTIVE_SUSPEND", &m_SelectiveSuspend);
}
NTSTATUS CPenCore::QueryResetUSBDevInServiceKey() { return ReadServiceDword(u"ResetUSBDev", &m_ulResetUSBDev); }
NTSTATUS CPenCore::QueryVIL2KIssueSolutionInServiceKey() {
  return ReadServiceDword(u"VIL2KIssueSolution", &m_VIL2KIssueSolution);
}

// ---------------------------------------------------------------------------------------------
// The calibration-block copy

USHORT CPenCore::CalcCheckSum() {
  // Word 63 holds the result and is left out of the sum. The lock is taken here, so callers must
  // not already hold m_TableMutex: a fast mutex cannot be acquired twice by the same thread.
  ExAcquireFastMutex(&m_TableMutex);
  ULONG sum = 0x55;
  for (ULONG i = 0; i < EEPROM_WORDS - 1; ++i) sum += m_EEPROM[i];
  ExReleaseFastMutex(&m_TableMutex);
  return static_cast<USHORT>(sum & 0xFFFF);
}

BOOLEAN CPenCore::IsEEPROMValid() {
  // Computed before the lock is taken, since CalcCheckSum acquires the same mutex itself.
  const USHORT sum = CalcCheckSum();
  ExAcquireFastMutex(&m_TableMutex);
  const BOOLEAN valid = m_EEPROM[EEPROM_WORDS - 1] == sum ? TRUE : FALSE;
  ExReleaseFastMutex(&m_TableMutex);
  return valid;
}

// Renews the checksum in m_EEPROM as well as in the stored copy, so the two agree after any change
// to the words. The sum is worked out in place because CalcCheckSum cannot be called while the
// mutex is held.
NTSTATUS CPenCore::UpdateEEPROMInHardwareKey() {
  UCHAR block[kEEPROMBytes];
  ExAcquireFastMutex(&m_TableMutex);
  ULONG sum = 0x55;
  for (ULONG i = 0; i < EEPROM_WORDS - 1; ++i) sum += m_EEPROM[i];
  m_EEPROM[EEPROM_WORDS - 1] = static_cast<USHORT>(sum & 0xFFFF);
  for (ULONG i = 0; i < EEPROM_WORDS; ++i) {
    // Splits low byte first, the reverse of how the two query methods join them, so the stored
    // layout does not depend on how the array lies in memory.
    block[2 * i] = static_cast<UCHAR>(m_EEPROM[i] & 0xFF);
    block[2 * i + 1] = static_cast<UCHAR>(m_EEPROM[i] >> 8);
  }
  ExReleaseFastMutex(&m_TableMutex);
  return WriteDeviceKeyValue(u"EEPROM_INFO", REG_BINARY, block, kEEPROMBytes);
}

// Must run after m_EEPROM has been filled or changed, since m_CalInfo is a separate copy that does
// not follow by itself. The words are x, y pairs; the defaults give LL (102, 102), LR (1945, 102),
// UL (102, 1945) and UR (1945, 1945).
VOID CPenCore::UpdateCalInfoFromEEPROM() {
  ExAcquireFastMutex(&m_TableMutex);
  m_CalInfo.lLLX = m_EEPROM[0];
  m_CalInfo.lLLY = m_EEPROM[1];
  m_CalInfo.lLRX = m_EEPROM[2];
  m_CalInfo.lLRY = m_EEPROM[3];
  m_CalInfo.lULX = m_EEPROM[4];
  m_CalInfo.lULY = m_EEPROM[5];
  m_CalInfo.lURX = m_EEPROM[6];
  m_CalInfo.lURY = m_EEPROM[7];
  ExReleaseFastMutex(&m_TableMutex);
}

// Unpacks words 8-40 into m_LinzInfo under one hold of the lock, so the corners and the grid that
// belongs to them change together.
VOID CPenCore::UpdateLinzInfoFromEEPROM() {
  ExAcquireFastMutex(&m_TableMutex);
  CAL_CORNERS& cal = m_LinzInfo.Cal;
  cal.lLLX = m_EEPROM[33];
  cal.lLLY = m_EEPROM[34];
  cal.lLRX = m_EEPROM[35];
  cal.lLRY = m_EEPROM[36];
  cal.lULX = m_EEPROM[37];
  cal.lULY = m_EEPROM[38];
  cal.lURX = m_EEPROM[39];
  cal.lURY = m_EEPROM[40];
  // Word 8 + 5 r + c is grid column c, row r: dx in the low byte, dy in the high byte.
  for (ULONG r = 0; r < 5; ++r) {
    for (ULONG c = 0; c < 5; ++c) {
      // The words run row by row while Linz is indexed column first. Column 2 of row 1 is word 8 +
      // 5 + 2 = 15, and the last cell is word 32, just before the corners at 33.
      const USHORT word = m_EEPROM[8 + 5 * r + c];
      // The cast to signed char makes each byte an offset from -128 to 127: the word 0xFE03 gives
      // dx 3 and dy -2.
      m_LinzInfo.Linz[c][r].dx = static_cast<signed char>(word & 0xFF);
      m_LinzInfo.Linz[c][r].dy = static_cast<signed char>(word >> 8);
    }
  }
  ExReleaseFastMutex(&m_TableMutex);
}

// ---------------------------------------------------------------------------------------------
// Derived settings

VOID CPenCore::DerivePenShiftBit() {
  // The shift is log2 of the units less one. A maximum of 16383 gives 16384 / 1024 = 16 units and
  // shift 3. The division rounds down, so 5000 still counts as 4 units and gives shift 1.
  const ULONG units = (m_PhySizeX.load() + 1) / 1024;
  ULONG shift;
  switch (units) {
    case 2: shift = 0; break;
    case 4: shift = 1; break;
    case 8: shift = 2; break;
    case 16: shift = 3; break;
    case 32: shift = 4; break;
    case 64: shift = 5; break;
    // A size that is not one of these powers of two, such as 20000 with 19 units, keeps the shift
    // already in force.
    default: return;
  }
  m_PenShiftBit = shift;
}

VOID CPenCore::ApplyOnlyReportHIDPktRule(USHORT p) {
  // The last four tests compare bits, not ranges: 0x4812 matches 0x4800, and so does 0xC800, which
  // has both bits set. The three products of Is16KProduct match none of the tests, so their switch
  // stays as read.
  const BOOLEAN never = p == 1 || (p >= 0x4000 && p <= 0x4002) || (p & 0x4800) == 0x4800 ||
                        (p & 0x7400) == 0x7400 || (p & 0x7300) == 0x7300 || (p & 0x7200) == 0x7200;
  if (!never) return;
  // The rule can turn the switch off but not on. It must follow the registry read, which would
  // otherwise set the switch again.
  m_bOnlyReportHIDPkt2Dev = 0;
  FW_TRACE(m_G, DBG_FIFO, "this device not need suuport Only report HID format (m_bOnlyReportHIDPkt2Dev %d) \n", 0);
}

// Replaces the source that QueryCaliSourceInHardwareKey found, in memory alone; the device key
// keeps its value. With m_AutoSetCalSource at 0 nothing changes.
VOID CPenCore::ApplyAutoCalSource(USHORT p) {
  if (!m_AutoSetCalSource.load()) return;
  // Both ends of these ranges matter: 0x48FE gives source 1 while 0x48FF gives 0, and the third
  // range runs through 0x76FF.
  const BOOLEAN controller = p <= 1 || (p >= 0x4800 && p <= 0x48FE) || (p >= 0x7200 && p < 0x7700) ||
                             (p >= 0xA000 && p <= 0xA0FE);
  m_CaliSource = controller ? 1 : 0;
  if (controller) {
    FW_TRACE(m_G, DBG_STARTUP, " Set calsource = %d \n", 1);
  } else {
    FW_TRACE(m_G, DBG_STARTUP, " Set calsource = 0 \n");
  }
}

// Needs both the switch and a matching product. The answer can change while settings are being
// read, so it is meaningful once ApplyOnlyReportHIDPktRule has run.
BOOLEAN CPenCore::Uses16KReports() {
  return m_bOnlyReportHIDPkt2Dev.load() && Is16KProduct(ProductId()) ? TRUE : FALSE;
}

UCHAR CPenCore::PenReportID() {
  return static_cast<UCHAR>(Uses16KReports() ? REPORTID_PEN_16K : REPORTID_TOUCH);
}

// Returns a copy made under the lock, so the caller can use it afterwards without holding
// m_TableMutex.
DEV_INFO CPenCore::SnapshotDevInfo() {
  ExAcquireFastMutex(&m_TableMutex);
  const DEV_INFO info = m_DevInfo;
  ExReleaseFastMutex(&m_TableMutex);
  return info;
}

// Works out the id without changing a member or the registry; the caller decides what to do with
// writeBack. The first switch that applies wins: fixed mouse, then hybrid mode, pen only, no WT,
// no pen. With hybrid mode on, the later switches therefore have no effect here.
ULONG CPenCore::ActiveReportRuleFor(ULONG id, BOOLEAN* writeBack) {
  *writeBack = FALSE;
  if (m_bFixedInMouseFlag.load()) return REPORTID_MOUSE;  // not stored: the switch decides at every start
  ULONG next = id;
  if (m_HybridModeFlag.load()) {
    // The multi-touch id of the descriptor in use: a stored 6 on a wide product (or 0x18 on
    // another) names a report the class driver cannot route.
    const ULONG hybridId = Uses16KReports() ? REPORTID_HYBRID_MULTI_16K_NO_WH : REPORTID_HYBRID_MULTI;
    // The mouse id is left alone. With hybrid mode on and 16K reports in use, a stored
    // REPORTID_PEN becomes REPORTID_HYBRID_MULTI_16K_NO_WH and is marked for writing back.
    if (id != REPORTID_MOUSE && id != hybridId) next = hybridId;
  } else if (m_PenOnlyFlag.load() && id != REPORTID_MOUSE) {
    next = REPORTID_PEN;
  } else if (m_NoWTFlag.load() && id == REPORTID_MTOUCH) {
    next = REPORTID_TOUCH;
  } else if (m_NoPenFlag.load() && id == REPORTID_PEN) {
    // Without the pen collection: multi-touch where the descriptor in use carries it, else
    // single touch (the descriptors without a pen have no multi-touch report either).
    next = !m_NoWTFlag.load() && DescriptorCarriesInputReport(REPORTID_MTOUCH) ? REPORTID_MTOUCH : REPORTID_TOUCH;
  }
  *writeBack = next != id ? TRUE : FALSE;
  return next;
}

// Needs m_ActiveReportID and the mode switches to be read already. The member is set before the
// write because SetReportIDInHardwareKey stores what the member holds.
VOID CPenCore::ApplyActiveReportRule() {
  BOOLEAN writeBack = FALSE;
  const ULONG next = ActiveReportRuleFor(m_ActiveReportID.load(), &writeBack);
  m_ActiveReportID = next;
  if (writeBack) SetReportIDInHardwareKey();
}

ULONG CPenCore::ReloadReportID() {
  // Outside raw mode this is a true reload: the member is replaced, and the rule may write the
  // result back.
  if (m_OptionMode.load() != HID_RAW) {
    QueryReportIDInHardwareKey();
    ApplyActiveReportRule();
    return m_ActiveReportID.load();
  }
  // Raw reports: the vendor id stays in force; the answer is the id calibrated mode will use.
  // A device key that cannot be read leaves the device's default.
  ULONG id = REPORTID_PEN;
  HANDLE key = nullptr;
  if (NT_SUCCESS(OpenDeviceKey(KEY_READ, &key))) {
    ULONG value = 0;
    ULONG length = 0;
    if (NT_SUCCESS(ReadKeyValue(key, u"REPORT_ID", &value, sizeof(value), &length)) && length >= sizeof(ULONG))
      id = value;
    ZwClose(key);
  }
  BOOLEAN writeBack = FALSE;
  // writeBack is dropped on purpose: in raw mode neither m_ActiveReportID nor the device key is
  // changed by this query.
  return ActiveReportRuleFor(id, &writeBack);
}

// The three tables are copied under a single hold of the lock, so they come from one moment. The
// four atomic settings are loaded separately and may be newer or older than the tables by one
// change.
VOID CPenCore::SnapshotTransformSettings(TRANSFORM_SETTINGS* settings) {
  settings->m_ulDevFlags = m_ulDevFlags.load(std::memory_order_relaxed);
  settings->m_ulConstMode = m_ulConstMode.load(std::memory_order_relaxed);
  settings->m_ulConstRange = m_ulConstRange.load(std::memory_order_relaxed);
  settings->m_OptionMode = m_OptionMode.load(std::memory_order_relaxed);
  ExAcquireFastMutex(&m_TableMutex);
  settings->m_CalInfo = m_CalInfo;
  settings->m_LinzInfo = m_LinzInfo;
  settings->m_EdgeInfo = m_EdgeInfo;
  ExReleaseFastMutex(&m_TableMutex);
}

// Takes no lock; each value is whole in itself, but the set is not guaranteed to come from one
// moment.
VOID CPenCore::SnapshotPenSettings(PEN_SETTINGS* settings) {
  settings->m_ulDevFlags = m_ulDevFlags.load(std::memory_order_relaxed);
  settings->m_PenMaxX = m_PenMaxX.load(std::memory_order_relaxed);
  settings->m_PenMaxY = m_PenMaxY.load(std::memory_order_relaxed);
  settings->m_PenPressureLevels = PenPressureLimit();
  settings->m_MaxPenCount = m_MaxPenCount.load(std::memory_order_relaxed);
  settings->m_HybridModeFlag = m_HybridModeFlag.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// The settings a start reads, in its order

VOID CPenCore::ResetForStart() {
  ResetParser();
  // Clears what an earlier start left behind, so its pending commands and timeouts are not counted
  // in this one.
  m_ulPendingCmdCount = 0;
  m_ulPcapTimeouts = 0;
  m_bIssueSelectiveSuspend = 0;
}

// The order carries dependencies: the calibration block is read before the two copies made from
// it, the physical size before DerivePenShiftBit, and the HID packet switch before the rule that
// may clear it. Settings that need the final state of these switches, such as the report id, are
// read later in ReadSettingsAfterStartUp.
VOID CPenCore::ReadSettingsBeforeWorkers() {
  QueryAutoSetCalSourceInServiceKey();
  QueryCaliSourceInHardwareKey();
  QueryEEPROMInHardwareKey();
  UpdateCalInfoFromEEPROM();
  UpdateLinzInfoFromEEPROM();
  QueryDef2MultiInHardwareKey();
  QueryPhySizeInHardwareKey();
  const BOOLEAN usb = Identity().UsbSwitches;
  if (usb) QueryReportHIDPktFlagInServiceKey();
  // Drops a signal left from an earlier start, which would let a wait on this event return at
  // once.
  KeClearEvent(&m_kStartDeviceGetDevInfoEvent);
  DerivePenShiftBit();
  QueryNoWTInServiceKey();
  QueryNoSupportFeatureFlageInServiceKey();
  QueryNoPenInServiceKey();
  QueryIdleTimeoutInServiceKey();
  QueryPenOnlyInServiceKey();
  QueryHybridModeInServiceKey();
  QueryHybridMaxCountInServiceKey();
  // What the controller told at an earlier start stands while it is not asked again.
  if (const ULONG mode = m_ulControllerHybridMode.load()) m_HybridModeFlag = mode;
  // Comes after the two registry reads, which would otherwise overwrite the controller's answers.
  // A 0 means that nothing was told, and the registry value stands.
  if (const ULONG count = m_ulControllerMaxCount.load()) m_HybridMaxCount = count;
  QueryUseIniDefaultInServiceKey();
  // Runs after the switch is read for USB devices; for the others it acts on the value the member
  // already has.
  ApplyOnlyReportHIDPktRule(ProductId());
  QueryHIDTouchEmulModeInHardwareKey();
  QueryFixedInMouseInServiceKey();
  QueryMouseClickDelayTimeInServiceKey();
  if (usb) {
    QueryVIL2KIssueSolutionInServiceKey();
    QueryResetUSBDevInServiceKey();
  }
}

// Relies on ReadSettingsBeforeWorkers having run: the report id look-up and the final rule use the
// HID packet, hybrid, pen and touch switches read there.
VOID CPenCore::ReadSettingsAfterStartUp() {
  if (Identity().UsbSwitches) QuerySelectiveSuspendInServiceKey();
  QueryTransposedInServiceKey();
  QueryBeepFrequencyInHardwareKey();
  QueryBeepDurationInHardwareKey();
  QueryBeepModeInHardwareKey();
  QueryTouchDisableInHardwareKey();
  QueryAutoRightButtonModeInHardwareKey();
  QueryReportIDInHardwareKey();
  QueryAutoRightButtonDurationInHardwareKey();
  QuerySupportPenTouchSwitchFlagInServiceKey();
  QueryEdgeInfoInHardwareKey();
  QueryConstModeInHardwareKey();
  QueryConstRangeInHardwareKey();
  // Must follow QueryReportIDInHardwareKey, which would otherwise replace the adjusted id with the
  // stored one.
  ApplyActiveReportRule();
}
