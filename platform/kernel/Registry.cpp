// Run-time library strings and the kernel's registry routines over the machine's registry store.
// The store keeps names and string data as UTF-8; the kernel sees UTF-16.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/base/Fatal.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/win32/RegistryStore.h"

namespace platform::kernel {
namespace {

// Serves the kernel's string and registry routines from a UTF-8 registry store, converting names
// and string data at the boundary with Narrow and Widen. The Zw routines resolve object attributes
// to a path, keep path and granted access in a CKeyObject behind a kernel handle, and later turn
// the handle back into that object with KeyOf. The RtlQueryRegistryValues family works from a path
// without opening a handle and walks a caller's table, either storing values directly or calling
// the entry's routine. Store results become NTSTATUS codes in FromLstatus. Strings allocated for
// callers come from system pool and are released with RtlFreeUnicodeString.
registry::CRegistryStore& Store() { return registry::CRegistryStore::Machine(); }

NTSTATUS FromLstatus(LSTATUS status) {
  switch (status) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    // ObjectPath reports a path that does not parse with the same status.
    case ERROR_INVALID_PARAMETER:
      return STATUS_OBJECT_NAME_INVALID;
    case ERROR_ACCESS_DENIED:
      return STATUS_ACCESS_DENIED;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

// Decides which data is re-encoded; other types pass byte for byte. A multi-string is converted as
// one run, its embedded NULs included.
bool IsStringType(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Value data as the kernel sees it: strings in UTF-16.
std::vector<BYTE> ToKernelData(const registry::CRegistryValue& value) {
  if (!IsStringType(value.m_dwType)) return value.m_data;
  std::u16string wide = Widen(std::string_view(reinterpret_cast<const char*>(value.m_data.data()), value.m_data.size()));
  std::vector<BYTE> data(wide.size() * sizeof(WCHAR));
  // An empty vector may return a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(data.data(), wide.data(), data.size());
  return data;
}

std::vector<BYTE> FromKernelData(ULONG type, const void* data, ULONG size) {
  const auto* bytes = static_cast<const BYTE*>(data);
  if (!IsStringType(type)) return std::vector<BYTE>(bytes, bytes + size);
  // Whole UTF-16 units only: a size of 5 gives two characters and the odd byte is dropped.
  std::u16string wide(size / sizeof(WCHAR), u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * sizeof(WCHAR));
  std::string narrow = Narrow(wide);
  return std::vector<BYTE>(narrow.begin(), narrow.end());
}

// The cast gives null both for an unknown handle and for a handle to another kind of object.
// Callers turn that null into STATUS_INVALID_HANDLE.
std::shared_ptr<CKeyObject> KeyOf(HANDLE handle) {
  auto key = std::dynamic_pointer_cast<CKeyObject>(ReferenceKernelHandle(handle));
  if (!key) VerifierStop("registry routine called with a handle that is not an open key");
  return key;
}

// Builds the full path from the attributes. With a RootDirectory the name is relative to that key,
// and an empty name means the root key itself. The path is written before it is validated, so
// callers must use it only on success.
NTSTATUS ObjectPath(POBJECT_ATTRIBUTES attributes, std::string* path) {
  if (!attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
  std::string name = Narrow(FromUnicodeString(attributes->ObjectName));
  if (attributes->RootDirectory) {
    auto root = KeyOf(attributes->RootDirectory);
    if (!root) return STATUS_INVALID_HANDLE;
    *path = name.empty() ? root->m_path : root->m_path + "\\" + name;
  } else {
    *path = name;
  }
  // The parsed form is thrown away; parsing serves only to reject a malformed path here.
  registry::CKeyPath parsed;
  return registry::ParseKeyPath(*path, &parsed) == ERROR_SUCCESS ? STATUS_SUCCESS : STATUS_OBJECT_NAME_INVALID;
}

// Guards g_hiddenRoutines.
std::mutex g_routineLock;
std::set<std::string> g_hiddenRoutines;
std::atomic<bool> g_anyHiddenRoutine{false};  // spares the look-up its lock while none is hidden

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wide strings

std::string Narrow(std::u16string_view text) {
  // ASCII, the common case (registry and routine names), one byte per character.
  size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(text[i]);
  if (ascii == text.size()) return out;
  out.reserve(text.size() + 8);
  for (size_t i = ascii; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate joins with the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. An unpaired surrogate is left as it is and takes the three-byte branch
    // below, from which Widen restores the same unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes: U+00E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Four bytes, reached only by joined surrogate pairs: U+1F600 becomes F0 9F 98 80.
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decodes UTF-8 and cannot fail: a byte that does not start a complete sequence becomes one
// character of the same value. Embedded NULs are kept, which multi-string data depends on.
std::u16string Widen(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Number of continuation bytes the lead byte announces. It is 0 for ASCII, for a stray
    // continuation byte and for F8 and above.
    size_t extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC0 && b < 0xE0 ? 1 : 0;
    uint32_t c = extra == 3 ? (b & 0x07u) : extra == 2 ? (b & 0x0Fu) : (b & 0x1Fu);
    bool valid = extra > 0;
    // The whole sequence is checked before anything is decoded, and the bounds test comes first so
    // that a sequence cut off at the end of the text is not read past.
    for (size_t k = 1; valid && k <= extra; ++k)
      valid = i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    // Only this one byte is consumed, so the following bytes are examined afresh: E9 41 gives
    // U+00E9 and then "A".
    if (!valid) {
      // ASCII, or a byte that is not valid UTF-8 (taken as Latin-1).
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    i += extra + 1;
    if (c >= 0x10000) {
      // The 20 bits left are split into two halves of ten: 0x1F600 becomes 0xF600, then D83D and
      // DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Length counts bytes and no terminator is needed. A null string or null Buffer gives an empty
// result. The copy stays valid after the caller's buffer is gone.
std::u16string FromUnicodeString(PCUNICODE_STRING string) {
  if (!string || !string->Buffer) return {};
  return std::u16string(string->Buffer, string->Length / sizeof(WCHAR));
}

namespace {
// Same rules as FromUnicodeString but without a copy, so the view must not outlive the caller's
// buffer.
std::u16string_view ViewOf(PCUNICODE_STRING string) {
  if (!string || !string->Buffer) return {};
  return std::u16string_view(string->Buffer, string->Length / sizeof(WCHAR));
}
}  // namespace

// Allocates a terminated copy that the caller owns. On failure the output string is left
// untouched. The buffer comes through ExAllocatePoolWithTag as paged pool, so the IRQL checks and
// the failure knob apply here too.
bool MakeSystemUnicodeString(std::u16string_view text, PUNICODE_STRING string) {
  const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  // MaximumLength is a USHORT that includes the terminator: 32766 characters need 65534 bytes and
  // fit, 32767 need 65536 and do not.
  if (bytes > 0xFFFF) return false;
  auto* buffer = static_cast<PWSTR>(AllocateSystemPool(bytes));
  if (!buffer) return false;
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[text.size()] = 0;
  string->Buffer = buffer;
  string->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  string->MaximumLength = static_cast<USHORT>(bytes);
  return true;
}

void SetSystemRoutineAvailable(std::string_view name, bool available) {
  std::lock_guard<std::mutex> guard(g_routineLock);
  if (available) {
    g_hiddenRoutines.erase(std::string(name));
  } else {
    g_hiddenRoutines.insert(std::string(name));
  }
  // Updated under the lock after the set has changed, so the flag matches the set whenever the
  // lock is free. The release store pairs with the acquire load in MmGetSystemRoutineAddress.
  g_anyHiddenRoutine.store(!g_hiddenRoutines.empty(), std::memory_order_release);
}

}  // namespace platform::kernel

using namespace platform;
using namespace platform::kernel;

// ---------------------------------------------------------------------------------------------
// Run-time library strings and memory

SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
  const auto* a = static_cast<const BYTE*>(Source1);
  const auto* b = static_cast<const BYTE*>(Source2);
  SIZE_T i = 0;
  while (i < Length && a[i] == b[i]) ++i;
  // The result is the number of equal leading bytes, not an ordering: equal blocks return Length,
  // and a difference in the first byte returns 0.
  return i;
}

// Nothing is copied: the string points at the caller's text, which must outlive it. MaximumLength
// includes the terminator and Length does not, so "abc" gives 6 and 8.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  DestinationString->Buffer = const_cast<PWSTR>(SourceString);
  if (!SourceString) {
    DestinationString->Length = DestinationString->MaximumLength = 0;
    return;
  }
  size_t length = 0;
  while (SourceString[length]) ++length;
  DestinationString->Length = static_cast<USHORT>(length * sizeof(WCHAR));
  DestinationString->MaximumLength = static_cast<USHORT>(DestinationString->Length + sizeof(WCHAR));
}

VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) {
  DestinationString->Buffer = const_cast<PCHAR>(SourceString);
  const size_t length = SourceString ? std::strlen(SourceString) : 0;
  DestinationString->Length = static_cast<USHORT>(length);
  // Here a character is one byte, so "abc" gives 3 and 4. A null source gives 0 for both.
  DestinationString->MaximumLength = static_cast<USHORT>(SourceString ? length + 1 : 0);
}

// Copies what fits and reports no truncation. A null source only empties the destination.
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
  if (!SourceString || !SourceString->Buffer) {
    DestinationString->Length = 0;
    return;
  }
  USHORT length = std::min(SourceString->Length, DestinationString->MaximumLength);
  // Keeps the length even so that no half character is copied. With MaximumLength 7 and a source
  // of 10 bytes, 6 are copied, and the terminator is left out because 8 bytes would not fit.
  length = static_cast<USHORT>(length & ~1u);
  std::memmove(DestinationString->Buffer, SourceString->Buffer, length);
  DestinationString->Length = length;
  if (length + sizeof(WCHAR) <= DestinationString->MaximumLength)
    DestinationString->Buffer[length / sizeof(WCHAR)] = 0;
}

// Appends everything or nothing: if the result would not fit, the destination stays unchanged. A
// result that fills the buffer exactly succeeds without a terminator, so readers must go by
// Length.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
  if (!Source || Source->Length == 0) return STATUS_SUCCESS;
  if (static_cast<size_t>(Destination->Length) + Source->Length > Destination->MaximumLength)
    return STATUS_BUFFER_TOO_SMALL;
  std::memmove(reinterpret_cast<BYTE*>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
  Destination->Length = static_cast<USHORT>(Destination->Length + Source->Length);
  if (Destination->Length + sizeof(WCHAR) <= Destination->MaximumLength)
    Destination->Buffer[Destination->Length / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
  UNICODE_STRING source;
  RtlInitUnicodeString(&source, Source);
  // A null Source becomes a string of length 0, which the callee accepts as nothing to append.
  return RtlAppendUnicodeStringToString(Destination, &source);
}

// Returns the difference of the first unequal characters, or the difference in length if one
// string is a prefix of the other. Ignoring case, "Key" against "KEYS" gives 3 - 4 = -1.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  const size_t n1 = String1->Length / sizeof(WCHAR);
  const size_t n2 = String2->Length / sizeof(WCHAR);
  auto upcase = [&](WCHAR c) -> LONG {
    // Folds ASCII letters only; other characters compare by value even when case is ignored.
    if (CaseInSensitive && c >= u'a' && c <= u'z') return c - (u'a' - u'A');
    return c;
  };
  for (size_t i = 0; i < std::min(n1, n2); ++i) {
    LONG d = upcase(String1->Buffer[i]) - upcase(String2->Buffer[i]);
    if (d != 0) return d;
  }
  return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  // Unequal lengths settle the answer without reading the characters.
  return String1->Length == String2->Length && RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
  // The buffer must be a pool block: one set by RtlInitUnicodeString points at the caller's text,
  // and freeing that is a verifier stop unless the text itself is pool. The null test is needed
  // because ExFreePool also stops on null.
  if (UnicodeString->Buffer) ExFreePool(UnicodeString->Buffer);
  // Clearing the fields makes a second call on the same string do nothing.
  UnicodeString->Buffer = nullptr;
  UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString) {
  // The size is known only after conversion, since several source bytes can make one character: C3
  // A9 becomes a single WCHAR.
  std::u16string wide = Widen(std::string_view(SourceString->Buffer, SourceString->Length));
  if (AllocateDestinationString)
    return MakeSystemUnicodeString(wide, DestinationString) ? STATUS_SUCCESS : STATUS_NO_MEMORY;
  const size_t bytes = wide.size() * sizeof(WCHAR);
  // Only the characters have to fit in a caller's buffer; the terminator is added when there is
  // room.
  if (bytes > DestinationString->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  std::memcpy(DestinationString->Buffer, wide.data(), bytes);
  DestinationString->Length = static_cast<USHORT>(bytes);
  if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) DestinationString->Buffer[wide.size()] = 0;
  return STATUS_SUCCESS;
}

// Accepts blanks, a sign and, with Base 0, a radix prefix, then reads digits up to the first
// character that is not one. Text without digits succeeds with 0, and large values wrap modulo
// 2^32. For " -0x1F" and Base 0 the digits give 31 and the result is 0xFFFFFFE1.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value) {
  std::string text = Narrow(FromUnicodeString(String));
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (Base == 0) {
    Base = 10;
    // A prefix needs a character after the zero, so "0" alone is plain zero. Without a letter the
    // number stays decimal: "017" is 17.
    if (i + 1 < text.size() && text[i] == '0') {
      const char p = text[i + 1];
      if (p == 'x' || p == 'X') Base = 16, i += 2;
      else if (p == 'o' || p == 'O') Base = 8, i += 2;
      else if (p == 'b' || p == 'B') Base = 2, i += 2;
    }
  } else if (Base != 2 && Base != 8 && Base != 10 && Base != 16) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    ULONG digit;
    if (c >= '0' && c <= '9') digit = static_cast<ULONG>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<ULONG>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<ULONG>(c - 'A' + 10);
    else break;
    // A digit too large for the base ends the number: "178" in base 8 gives 15.
    if (digit >= Base) break;
    value = value * Base + digit;
  }
  *Value = negative ? static_cast<ULONG>(-static_cast<LONG>(value)) : value;
  return STATUS_SUCCESS;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
  if (Base == 0) Base = 10;
  if (Base != 2 && Base != 8 && Base != 10 && Base != 16) return STATUS_INVALID_PARAMETER;
  std::u16string digits;
  // The body runs at least once so that zero yields "0". Remainders come lowest digit first, hence
  // the insertion at the front: 255 in base 16 gives "F", then "FF".
  do {
    const ULONG digit = Value % Base;
    digits.insert(digits.begin(), static_cast<char16_t>(digit < 10 ? u'0' + digit : u'A' + digit - 10));
    Value /= Base;
  } while (Value);
  const size_t bytes = digits.size() * sizeof(WCHAR);
  // Checked before anything is written, so String is unchanged when the digits do not fit.
  if (bytes > String->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  std::memcpy(String->Buffer, digits.data(), bytes);
  String->Length = static_cast<USHORT>(bytes);
  if (bytes + sizeof(WCHAR) <= String->MaximumLength) String->Buffer[digits.size()] = 0;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Keys and values

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("ZwOpenKey above PASSIVE_LEVEL");
  std::string path;
  NTSTATUS status = ObjectPath(ObjectAttributes, &path);
  if (!NT_SUCCESS(status)) return status;
  // Opening never creates a key. The requested access is stored in the key object without being
  // judged here; the value routines test it on each use.
  if (!Store().KeyExists(path)) return STATUS_OBJECT_NAME_NOT_FOUND;
  *KeyHandle = InsertKernelHandle(std::make_shared<CKeyObject>(path, DesiredAccess));
  return STATUS_SUCCESS;
}

// Opens the key or creates it if absent. The class, title index and options are ignored. KeyHandle
// and Disposition are written only once the store call has succeeded.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG,
                     PUNICODE_STRING, ULONG, PULONG Disposition) {
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("ZwCreateKey above PASSIVE_LEVEL");
  std::string path;
  NTSTATUS status = ObjectPath(ObjectAttributes, &path);
  if (!NT_SUCCESS(status)) return status;
  bool created = false;
  status = FromLstatus(Store().CreateKey(path, &created));
  if (!NT_SUCCESS(status)) return status;
  if (Disposition) *Disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *KeyHandle = InsertKernelHandle(std::make_shared<CKeyObject>(path, DesiredAccess));
  return STATUS_SUCCESS;
}

// Copies one value into the caller's buffer in one of three layouts. ResultLength is set before
// the size checks, so a caller can ask with Length 0, allocate and call again. A buffer too small
// for the fixed part gets STATUS_BUFFER_TOO_SMALL and no data; one that holds only the fixed part
// or more gets STATUS_BUFFER_OVERFLOW.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength) {
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("ZwQueryValueKey above PASSIVE_LEVEL");
  auto key = KeyOf(KeyHandle);
  if (!key) return STATUS_INVALID_HANDLE;
  if (!(key->m_access & KEY_QUERY_VALUE)) return STATUS_ACCESS_DENIED;
  // The name returned in the basic and full layouts is this one, as the caller spelled it, not the
  // spelling in the store.
  const std::u16string name = FromUnicodeString(ValueName);
  registry::CRegistryValue value;
  NTSTATUS status = FromLstatus(Store().GetValue(key->m_path, Narrow(name), &value));
  if (!NT_SUCCESS(status)) return status;
  // Sizes below are those of the UTF-16 form, which differ from what the store holds for strings.
  const std::vector<BYTE> data = ToKernelData(value);
  const ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  auto* out = static_cast<BYTE*>(KeyValueInformation);
  ULONG fixed, total;
  switch (KeyValueInformationClass) {
    case KeyValuePartialInformation: {
      // The offset of Data is used because the structure's size would also count its placeholder
      // array and padding.
      fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
      total = fixed + static_cast<ULONG>(data.size());
      if (ResultLength) *ResultLength = total;
      if (Length < fixed) return STATUS_BUFFER_TOO_SMALL;
      KEY_VALUE_PARTIAL_INFORMATION header{0, value.m_dwType, static_cast<ULONG>(data.size()), {0}};
      std::memcpy(out, &header, fixed);
      // As much data as fits is copied. A 4-byte value needs 12 + 4 = 16 bytes; with Length 14 the
      // header and two data bytes are written.
      if (!data.empty()) std::memcpy(out + fixed, data.data(), std::min<size_t>(data.size(), Length - fixed));
      return Length < total ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    }
    case KeyValueBasicInformation: {
      fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
      total = fixed + nameBytes;
      if (ResultLength) *ResultLength = total;
      if (Length < fixed) return STATUS_BUFFER_TOO_SMALL;
      KEY_VALUE_BASIC_INFORMATION header{0, value.m_dwType, nameBytes, {0}};
      std::memcpy(out, &header, fixed);
      std::memcpy(out + fixed, name.data(), std::min<size_t>(nameBytes, Length - fixed));
      return Length < total ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    }
    case KeyValueFullInformation: {
      fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
      // Data starts on the next multiple of 8 after the name. With a fixed part of 20 bytes and a
      // three-character name, 26 is rounded up to 32.
      const ULONG dataOffset = (fixed + nameBytes + 7) / 8 * 8;
      total = dataOffset + static_cast<ULONG>(data.size());
      if (ResultLength) *ResultLength = total;
      if (Length < fixed) return STATUS_BUFFER_TOO_SMALL;
      KEY_VALUE_FULL_INFORMATION header{0, value.m_dwType, dataOffset, static_cast<ULONG>(data.size()), nameBytes, {0}};
      std::memcpy(out, &header, fixed);
      // Unlike the other two layouts, a short buffer gets only the header here, with no part of
      // the name or data.
      if (Length < total) return STATUS_BUFFER_OVERFLOW;
      std::memcpy(out + fixed, name.data(), nameBytes);
      if (!data.empty()) std::memcpy(out + dataOffset, data.data(), data.size());
      return STATUS_SUCCESS;
    }
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data, ULONG DataSize) {
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("ZwSetValueKey above PASSIVE_LEVEL");
  auto key = KeyOf(KeyHandle);
  if (!key) return STATUS_INVALID_HANDLE;
  if (!(key->m_access & KEY_SET_VALUE)) return STATUS_ACCESS_DENIED;
  // The store must receive UTF-8 text, so string data is converted by the declared Type before it
  // is written.
  std::vector<BYTE> data = FromKernelData(Type, Data, DataSize);
  return FromLstatus(Store().SetValue(key->m_path, Narrow(FromUnicodeString(ValueName)), Type, data));
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
  auto key = KeyOf(KeyHandle);
  if (!key) return STATUS_INVALID_HANDLE;
  // Deleting a value needs the same right as setting one.
  if (!(key->m_access & KEY_SET_VALUE)) return STATUS_ACCESS_DENIED;
  return FromLstatus(Store().DeleteValue(key->m_path, Narrow(FromUnicodeString(ValueName))));
}

// Only validates the handle; the store is not called.
NTSTATUS ZwFlushKey(HANDLE KeyHandle) { return KeyOf(KeyHandle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE; }

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DeviceRegKey) {
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("IoOpenDeviceRegistryKey above PASSIVE_LEVEL");
  // A device without a node is refused below in the same way as one that is not its node's PDO.
  CDeviceNode* node = CDeviceNode::Of(DeviceObject);
  // Only the PDO names the device instance.
  if (!node || node->Pdo() != DeviceObject) return STATUS_INVALID_DEVICE_REQUEST;
  std::string path;
  if (DevInstKeyType == PLUGPLAY_REGKEY_DEVICE) {
    path = node->DeviceKeyPath();
  } else if (DevInstKeyType == PLUGPLAY_REGKEY_DRIVER) {
    path = node->DriverKeyPath();
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  // The key is created when absent, so opening it does not depend on anything having written to it
  // before.
  NTSTATUS status = FromLstatus(Store().CreateKey(path));
  if (!NT_SUCCESS(status)) return status;
  *DeviceRegKey = InsertKernelHandle(std::make_shared<CKeyObject>(path, DesiredAccess));
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// RtlQueryRegistryValues

namespace {

// Turns the RelativeTo and Path pair into a full store path. Existence is not checked here;
// callers do that themselves.
NTSTATUS RelativePath(ULONG relativeTo, PCWSTR path, std::string* out) {
  // The optional flag is removed so that the switch can match the plain base value; it has no
  // other effect.
  const ULONG base = relativeTo & ~static_cast<ULONG>(RTL_REGISTRY_OPTIONAL);
  if (base & RTL_REGISTRY_HANDLE) {
    // In this mode the Path argument carries a key handle, not text.
    auto key = KeyOf(reinterpret_cast<HANDLE>(const_cast<PWSTR>(path)));
    if (!key) return STATUS_INVALID_HANDLE;
    *out = key->m_path;
    return STATUS_SUCCESS;
  }
  UNICODE_STRING string;
  RtlInitUnicodeString(&string, path);
  const std::string text = Narrow(ViewOf(&string));
  const char* prefix = nullptr;
  switch (base) {
    case RTL_REGISTRY_ABSOLUTE: prefix = ""; break;
    case RTL_REGISTRY_SERVICES: prefix = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\"; break;
    case RTL_REGISTRY_CONTROL: prefix = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\"; break;
    case RTL_REGISTRY_WINDOWS_NT:
      prefix = "\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\";
      break;
    case RTL_REGISTRY_DEVICEMAP: prefix = "\\Registry\\Machine\\Hardware\\DeviceMap\\"; break;
    case RTL_REGISTRY_USER: prefix = "\\Registry\\User\\.Default\\"; break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  const size_t prefixLength = std::strlen(prefix);
  out->clear();
  out->reserve(prefixLength + text.size());
  out->append(prefix, prefixLength);
  // A null Path adds nothing, leaving just the prefix. Stripping trailing backslashes then turns
  // "...\Services\" into "...\Services", the key itself.
  out->append(text);
  while (!out->empty() && out->back() == '\\') out->pop_back();
  return STATUS_SUCCESS;
}

// Stores one value in a direct entry's destination.
NTSTATUS StoreDirect(PRTL_QUERY_REGISTRY_TABLE entry, ULONG type, const std::vector<BYTE>& data) {
  if (IsStringType(type)) {
    auto* string = static_cast<PUNICODE_STRING>(entry->EntryContext);
    // Up to (not counting) the first terminating NUL for REG_SZ; a multi-string is kept whole.
    size_t bytes = data.size() & ~static_cast<size_t>(1);
    if (type != REG_MULTI_SZ) {
      size_t chars = 0;
      const auto* wide = reinterpret_cast<const WCHAR*>(data.data());
      while (chars < bytes / sizeof(WCHAR) && wide[chars]) ++chars;
      bytes = chars * sizeof(WCHAR);
    }
    // Leaves room for the terminator within the USHORT length fields.
    if (bytes + sizeof(WCHAR) > 0xFFFF) return STATUS_BUFFER_TOO_SMALL;
    // A null Buffer asks for an allocated string, which then belongs to the caller. So the entry's
    // UNICODE_STRING must be initialised before the query.
    if (!string->Buffer) {
      std::u16string text(reinterpret_cast<const char16_t*>(data.data()), bytes / sizeof(WCHAR));
      if (!MakeSystemUnicodeString(text, string)) return STATUS_NO_MEMORY;
      return STATUS_SUCCESS;
    }
    // A caller's buffer must hold the terminator too: "abc" needs a MaximumLength of at least 8.
    if (bytes + sizeof(WCHAR) > string->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(string->Buffer, data.data(), bytes);
    string->Buffer[bytes / sizeof(WCHAR)] = 0;
    string->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
  }
  // Small data is copied without a header and without looking at the destination; bytes beyond the
  // value's size keep their old contents.
  if (data.size() <= sizeof(ULONG)) {
    std::memcpy(entry->EntryContext, data.data(), data.size());
    return STATUS_SUCCESS;
  }
  // Larger binary data: a negative first LONG gives the destination's size.
  LONG first;
  std::memcpy(&first, entry->EntryContext, sizeof(first));
  if (first < 0) {
    // For a first LONG of -16, up to 16 bytes are copied with no header. Widening before the
    // negation keeps the lowest LONG from overflowing.
    if (data.size() > static_cast<size_t>(-static_cast<int64_t>(first))) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(entry->EntryContext, data.data(), data.size());
    return STATUS_SUCCESS;
  }
  // A non-negative size covers the whole buffer, including two ULONGs for length and type: 12
  // bytes of data need at least 20. Zero therefore refuses the value.
  if (data.size() + 2 * sizeof(ULONG) > static_cast<ULONG>(first)) return STATUS_BUFFER_TOO_SMALL;
  auto* out = static_cast<BYTE*>(entry->EntryContext);
  const ULONG length = static_cast<ULONG>(data.size());
  std::memcpy(out, &length, sizeof(length));
  std::memcpy(out + sizeof(ULONG), &type, sizeof(type));
  std::memcpy(out + 2 * sizeof(ULONG), data.data(), data.size());
  return STATUS_SUCCESS;
}

// The type a direct entry expects: the type-check type, else its default's type.
ULONG ExpectedDirectType(PRTL_QUERY_REGISTRY_TABLE entry) {
  // The expected type sits in the top byte of DefaultType: 0x04000000 shifted by 24 gives 4,
  // REG_DWORD.
  if (entry->Flags & RTL_QUERY_REGISTRY_TYPECHECK) return entry->DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
  // The mask drops the type-check byte, leaving the type of the default data.
  return entry->DefaultType & 0x00FFFFFF;
}

bool TypesCompatible(ULONG expected, ULONG actual) {
  // REG_NONE states no expectation, so any stored type is accepted.
  if (expected == REG_NONE || expected == actual) return true;
  // A string destination takes either kind of single string.
  return (expected == REG_SZ || expected == REG_EXPAND_SZ) && (actual == REG_SZ || actual == REG_EXPAND_SZ);
}

// Walks the table in order up to the first entry with neither a routine nor the direct or subkey
// flag. The first failure ends the walk, and what earlier entries stored, called or deleted stays
// done.
NTSTATUS QueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context) {
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("RtlQueryRegistryValues above PASSIVE_LEVEL");
  std::string base;
  NTSTATUS status = RelativePath(RelativeTo, Path, &base);
  if (!NT_SUCCESS(status)) return status;
  if (!Store().KeyExists(base)) return STATUS_OBJECT_NAME_NOT_FOUND;
  // base stays fixed, while current is the key being read and changes with the subkey and top-key
  // flags.
  std::string current = base;
  for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable;
       entry->QueryRoutine || (entry->Flags & (RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_SUBKEY)); ++entry) {
    std::string name = entry->Name ? Narrow(std::u16string(entry->Name)) : std::string();
    bool allValues = !entry->Name;
    if (entry->Flags & RTL_QUERY_REGISTRY_TOPKEY) current = base;
    if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
      // The name is the subkey the following entries read; a routine here gets all its values.
      if (!entry->Name) return STATUS_INVALID_PARAMETER;
      // Built from base, not from current, so a second subkey entry replaces the first and does
      // not nest inside it.
      current = base + "\\" + name;
      if (!Store().KeyExists(current)) return STATUS_OBJECT_NAME_NOT_FOUND;
      // Without a routine the entry only moves current for the entries after it.
      if (!entry->QueryRoutine) continue;
      allValues = true;
    }
    if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) {
      // A direct entry has one destination, so it needs a single named value and somewhere to put
      // it.
      if (allValues || !entry->EntryContext) return STATUS_INVALID_PARAMETER;
    }
    // A routine without a value name is called for every value of the key.
    if (allValues) {
      // The values are gathered first, so a routine that changes the key does not disturb this
      // loop.
      std::vector<registry::CRegistryValue> values;
      Store().EnumValues(current, &values);
      for (const auto& value : values) {
        std::vector<BYTE> data = ToKernelData(value);
        std::u16string valueName = Widen(value.m_name);
        status = entry->QueryRoutine(valueName.data(), value.m_dwType, data.data(), static_cast<ULONG>(data.size()),
                                     Context, entry->EntryContext);
        if (!NT_SUCCESS(status)) return status;
      }
      // Whole-key entries end here: the required, default and delete handling below applies to
      // named values only. Multi-strings have been passed whole.
      continue;
    }
    registry::CRegistryValue value;
    ULONG type;
    std::vector<BYTE> data;
    if (Store().GetValue(current, name, &value) == ERROR_SUCCESS) {
      type = value.m_dwType;
      data = ToKernelData(value);
    } else {
      // Any failed look-up counts as an absent value. Unless the value is required, the default
      // takes its place.
      if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
      type = entry->DefaultType & 0x00FFFFFF;
      // Absent with no usable default: the entry is skipped and its destination or routine is left
      // alone.
      if (type == REG_NONE || !entry->DefaultData) continue;
      ULONG length = entry->DefaultLength;
      // A zero length means the text is measured, terminator included: "ab" gives 6 bytes. For
      // other types it means one ULONG.
      if (length == 0 && IsStringType(type)) {
        const auto* text = static_cast<const WCHAR*>(entry->DefaultData);
        while (text[length / sizeof(WCHAR)]) length += sizeof(WCHAR);
        length += sizeof(WCHAR);
      } else if (length == 0) {
        length = sizeof(ULONG);
      }
      const auto* bytes = static_cast<const BYTE*>(entry->DefaultData);
      data.assign(bytes, bytes + length);
    }
    if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) {
      // Writing a value of another type into the destination would overrun it: refused.
      if (!TypesCompatible(ExpectedDirectType(entry), type)) return STATUS_OBJECT_TYPE_MISMATCH;
      status = StoreDirect(entry, type, data);
    } else if (type == REG_MULTI_SZ && !(entry->Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
      // Each string of a multi-string is passed on its own.
      const auto* text = reinterpret_cast<const WCHAR*>(data.data());
      const size_t chars = data.size() / sizeof(WCHAR);
      size_t start = 0;
      status = STATUS_SUCCESS;
      // Ends at an empty string, at the end of the data or at a failing routine. For "a", NUL,
      // "bc", NUL, NUL the routine gets "a" with 4 bytes and "bc" with 6, then start is 5 and the
      // loop stops at the final NUL.
      while (start < chars && text[start] && NT_SUCCESS(status)) {
        size_t end = start;
        while (end < chars && text[end]) ++end;
        std::u16string one(text + start, end - start);
        status = entry->QueryRoutine(entry->Name, REG_SZ, one.data(),
                                     static_cast<ULONG>((one.size() + 1) * sizeof(WCHAR)), Context,
                                     entry->EntryContext);
        start = end + 1;
      }
    } else {
      status = entry->QueryRoutine(entry->Name, type, data.data(), static_cast<ULONG>(data.size()), Context,
                                   entry->EntryContext);
    }
    if (!NT_SUCCESS(status)) return status;
    // Deletes only after the entry has succeeded, so a failed store or routine leaves the value in
    // place.
    if (entry->Flags & RTL_QUERY_REGISTRY_DELETE) Store().DeleteValue(current, name);
  }
  return STATUS_SUCCESS;
}

}  // namespace

// The unnamed last argument is not used. This and the Ex routine share one implementation but stay
// separate functions, so SetSystemRoutineAvailable can hide either from look-up by name.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID) {
  return QueryRegistryValues(RelativeTo, Path, QueryTable, Context);
}

NTSTATUS RtlQueryRegistryValuesEx(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                  PVOID Context, PVOID) {
  return QueryRegistryValues(RelativeTo, Path, QueryTable, Context);
}

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength) {
  if (CurrentIrql() != PASSIVE_LEVEL) VerifierStop("RtlWriteRegistryValue above PASSIVE_LEVEL");
  std::string path;
  NTSTATUS status = RelativePath(RelativeTo, Path, &path);
  if (!NT_SUCCESS(status)) return status;
  // The key must exist already; writing a value does not create it.
  if (!Store().KeyExists(path)) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::vector<BYTE> data = FromKernelData(ValueType, ValueData, ValueLength);
  return FromLstatus(Store().SetValue(path, Narrow(std::u16string(ValueName)), ValueType, data));
}

// Finds a routine by exact, case-sensitive name and returns null for a name that is hidden or not
// in the table. Hiding affects only this look-up, not direct calls.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName) {
  const std::string name = Narrow(ViewOf(SystemRoutineName));
  if (g_anyHiddenRoutine.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(g_routineLock);
    if (g_hiddenRoutines.count(name)) return nullptr;
  }
  // Built once on the first call that gets this far and only read afterwards, so look-ups in it
  // need no lock.
  static const std::map<std::string, PVOID> routines = {
      {"RtlQueryRegistryValuesEx", reinterpret_cast<PVOID>(&RtlQueryRegistryValuesEx)},
      {"RtlQueryRegistryValues", reinterpret_cast<PVOID>(&RtlQueryRegistryValues)},
      {"IoIsWdmVersionAvailable", reinterpret_cast<PVOID>(&IoIsWdmVersionAvailable)},
      {"ExAllocatePoolWithTag", reinterpret_cast<PVOID>(&ExAllocatePoolWithTag)},
      {"ExFreePoolWithTag", reinterpret_cast<PVOID>(&ExFreePoolWithTag)},
  };
  auto it = routines.find(name);
  return it == routines.end() ? nullptr : it->second;
}
