// The kernel's registry routines over the machine's registry store.
#include <wdm.h>
#include <gtest/gtest.h>

#include "platform/kernel/Kernel.h"
#include "platform/win32/RegistryStore.h"

namespace {

// Seeds a service key straight into the machine's store, then reads and writes it through the
// kernel routines, so that the two views can be compared. The fixture rebuilds the key before a
// test and Open gives a kernel handle to it; the tests go through that handle or name the key by
// path. Text is UTF-8 in the store and UTF-16 at the kernel side, so lengths differ between the
// two. The last two tests need no key and cover routine lookup and UNICODE_STRING helpers.
const std::string kKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\regtest";

class KernelRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& store = platform::registry::CRegistryStore::Machine();
    // The store is shared by the tests, so a value left by an earlier one, such as "Written", has
    // to go first.
    store.DeleteTree(kKey);
    store.SetDword(kKey, "DebugLevel", 0x29);
    store.SetString(kKey, "Name", "Tiroka\xC3\xA9");  // UTF-8 in the store
    store.SetDword(kKey + "\\Parameters", "Inner", 7);
    // Six bytes, more than one ULONG holds: copied into a ULONG by mistake, they would spill into
    // the guard word beside it.
    const BYTE blob[6] = {1, 2, 3, 4, 5, 6};
    store.SetValue(kKey, "Blob", REG_BINARY, blob);
  }

  HANDLE Open(ACCESS_MASK access) {
    UNICODE_STRING path;
    // Widening char by char is right only while kKey is plain ASCII. The string must outlive the
    // open, because path points into its buffer.
    std::u16string wide(kKey.begin(), kKey.end());
    RtlInitUnicodeString(&path, wide.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    EXPECT_EQ(ZwOpenKey(&key, access, &attributes), STATUS_SUCCESS);
    return key;
  }
};

TEST_F(KernelRegistry, QueryValueKeyReturnsWideStringsAndReportsShortBuffers) {
  HANDLE key = Open(KEY_READ);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"Name");
  // Aligned because the bytes are read back as a structure of ULONGs.
  alignas(8) UCHAR buffer[64];
  ULONG result = 0;
  ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &result), STATUS_SUCCESS);
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  EXPECT_EQ(info->Type, REG_SZ);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info->Data), info->DataLength / 2),
            std::u16string(u"Tiroka\u00e9") + u'\0');
  // Room for the header only: overflow, with the length needed.
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, 14, &result), STATUS_BUFFER_OVERFLOW);
  // The header takes 12 bytes. The data is 7 characters and a NUL, 8 UTF-16 units or 16 bytes,
  // although the store's UTF-8 text has 8 bytes before its NUL.
  EXPECT_EQ(result, 12u + 16u);
  // Four bytes cannot hold even the header, which is a plain error; 14 could hold it, so that call
  // reported an overflow.
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, 4, &result), STATUS_BUFFER_TOO_SMALL);
  RtlInitUnicodeString(&name, u"Missing");
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &result),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // A key opened for reading cannot be written.
  ULONG value = 1;
  EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof(value)), STATUS_ACCESS_DENIED);
  ZwClose(key);
}

TEST_F(KernelRegistry, SetValueKeyStoresStringsAsTheStoreKeepsThem) {
  HANDLE key = Open(KEY_ALL_ACCESS);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"Written");
  const char16_t text[] = u"abc\u00e9";
  // sizeof counts the NUL, 5 units or 10 bytes. GetString then gives the text back without it.
  EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_SZ, const_cast<char16_t*>(text), sizeof(text)), STATUS_SUCCESS);
  ZwClose(key);
  EXPECT_EQ(platform::registry::CRegistryStore::Machine().GetString(kKey, "Written"), "abc\xC3\xA9");
}

TEST_F(KernelRegistry, DirectQueryEntriesAreFilledAndTypeChecked) {
  ULONG debugLevel = 0;
  ULONG missing = 0;
  ULONG defaultValue = 10000;
  // With a null Buffer the query allocates the string itself, so it must be released with
  // RtlFreeUnicodeString.
  UNICODE_STRING name{};
  // Three entries are filled; the zeroed fourth ends the table.
  RTL_QUERY_REGISTRY_TABLE table[4] = {};
  table[0] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"DebugLevel"), &debugLevel, REG_DWORD, nullptr, 0};
  table[1] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"IdleTimeout"), &missing, REG_DWORD,
              &defaultValue, sizeof(ULONG)};
  table[2] = {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Name"), &name, REG_NONE, nullptr, 0};
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"regtest", table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(debugLevel, 0x29u);
  EXPECT_EQ(missing, 10000u);
  EXPECT_EQ(std::u16string(name.Buffer, name.Length / 2), u"Tiroka\u00e9");
  RtlFreeUnicodeString(&name);

  struct CCase {
    const char16_t* value;
    ULONG flags;
    ULONG defaultType;
    NTSTATUS expected;
  };
  // The type to insist on goes in the bits above the shift, and the low part stays the type of the
  // default, here none.
  const ULONG typecheckDword = (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_NONE;
  // A missing value is an error only with the REQUIRED flag. The blob is refused for its type even
  // without the TYPECHECK flag.
  const CCase cases[] = {
      {u"DebugLevel", RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK, typecheckDword, STATUS_SUCCESS},
      {u"Name", RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK, typecheckDword, STATUS_OBJECT_TYPE_MISMATCH},
      {u"Blob", RTL_QUERY_REGISTRY_DIRECT, REG_DWORD, STATUS_OBJECT_TYPE_MISMATCH},
      {u"Missing", RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, REG_DWORD, STATUS_OBJECT_NAME_NOT_FOUND},
      {u"Missing", RTL_QUERY_REGISTRY_DIRECT, REG_NONE, STATUS_SUCCESS},  // no default: left alone
  };
  for (const auto& c : cases) {
    // The second word is a guard: it must keep its pattern whatever the query does to the first.
    ULONG destination[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    RTL_QUERY_REGISTRY_TABLE one[2] = {};
    one[0] = {nullptr, c.flags, const_cast<PWSTR>(c.value), destination, c.defaultType, nullptr, 0};
    EXPECT_EQ(RtlQueryRegistryValuesEx(RTL_REGISTRY_ABSOLUTE,
                                       u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\regtest", one,
                                       nullptr, nullptr),
              c.expected)
        << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
    EXPECT_EQ(destination[1], 0xEEEEEEEEu);  // never written past the ULONG
  }
}

// Query routine that notes a value as name:type:length in the vector passed as context, so a DWORD
// gives "DebugLevel:4:4". Returning success lets the walk go on to the next value.
NTSTATUS CollectValue(PWSTR name, ULONG type, PVOID, ULONG length, PVOID context, PVOID) {
  auto* seen = static_cast<std::vector<std::string>*>(context);
  seen->push_back(std::string(name, name + std::char_traits<char16_t>::length(name)) + ":" + std::to_string(type) +
                  ":" + std::to_string(length));
  return STATUS_SUCCESS;
}

TEST_F(KernelRegistry, RoutineEntriesSubkeysAndHandles) {
  std::vector<std::string> seen;
  RTL_QUERY_REGISTRY_TABLE table[4] = {};
  table[0] = {CollectValue, 0, const_cast<PWSTR>(u"DebugLevel"), nullptr, REG_NONE, nullptr, 0};
  table[1] = {CollectValue, RTL_QUERY_REGISTRY_SUBKEY, const_cast<PWSTR>(u"Parameters"), nullptr, REG_NONE, nullptr, 0};
  HANDLE key = Open(KEY_READ);
  // With RTL_REGISTRY_HANDLE the path argument carries an open key handle instead of a string,
  // hence the cast.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, &seen, nullptr),
            STATUS_SUCCESS);
  ZwClose(key);
  // The subkey entry without a value name calls the routine for each value of the subkey.
  EXPECT_EQ(seen, (std::vector<std::string>{"DebugLevel:4:4", "Inner:4:4"}));
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"nosuchservice", table, &seen, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(KernelRoutines, SystemRoutineAddressFindsKnownRoutinesWhileAvailable) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"RtlQueryRegistryValuesEx");
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), reinterpret_cast<PVOID>(&RtlQueryRegistryValuesEx));
  platform::kernel::SetSystemRoutineAvailable("RtlQueryRegistryValuesEx", false);
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), nullptr);
  // The switch outlives the test, so it is put back for whatever runs next.
  platform::kernel::SetSystemRoutineAvailable("RtlQueryRegistryValuesEx", true);
  RtlInitUnicodeString(&name, u"NoSuchRoutine");
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), nullptr);
}

TEST(KernelStrings, UnicodeStringRoutinesRespectTheirBuffers) {
  WCHAR storage[8];
  // Both lengths count bytes: 0 used out of 16, room for 8 characters. The appends of 3, 4 and 1
  // fill it.
  UNICODE_STRING target{0, sizeof(storage), storage};
  EXPECT_EQ(RtlAppendUnicodeToString(&target, u"abc"), STATUS_SUCCESS);
  EXPECT_EQ(RtlAppendUnicodeToString(&target, u"defg"), STATUS_SUCCESS);
  EXPECT_EQ(RtlAppendUnicodeToString(&target, u"h"), STATUS_SUCCESS);  // exactly full, no room for a NUL
  EXPECT_EQ(RtlAppendUnicodeToString(&target, u"i"), STATUS_BUFFER_TOO_SMALL);
  // Still 16 bytes, so the refused append changed nothing.
  EXPECT_EQ(target.Length, 16);
  UNICODE_STRING upper, lower;
  RtlInitUnicodeString(&upper, u"RAVLIN");
  RtlInitUnicodeString(&lower, u"ravlin");
  EXPECT_TRUE(RtlEqualUnicodeString(&upper, &lower, TRUE));
  EXPECT_FALSE(RtlEqualUnicodeString(&upper, &lower, FALSE));
  ULONG value = 0;
  UNICODE_STRING number;
  RtlInitUnicodeString(&number, u"0x1F");
  // Base 0 takes the base from the prefix: 0x1F is read as hex, 31.
  EXPECT_EQ(RtlUnicodeStringToInteger(&number, 0, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 31u);
}

}  // namespace
