// Varsel's collection of controller ids from device paths, and its Hestrel arguments.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/noderefresh/Varsel.h"

namespace {

// All paths go through one CVarselIds, so duplicates and the table limit count across the whole
// list. Each returned pair holds the vendor id first, then the product id.
std::vector<std::pair<std::string, std::string>> Collect(const std::vector<std::string>& paths) {
  CVarselIds ids;
  for (const auto& path : paths) CollectDevicePid(&ids, path.c_str(), "", 64, 64);
  std::vector<std::pair<std::string, std::string>> out;
  // The bound is tested before the entry is read, so a full table is not read past its end. In a
  // shorter one the first empty product id ends the list, and nCount must agree with that length.
  for (int i = 0; i < VARSEL_MAX_IDS && ids.szProduct[i][0]; ++i) out.emplace_back(ids.szVendor[i], ids.szProduct[i]);
  EXPECT_EQ(static_cast<size_t>(ids.nCount), out.size());
  return out;
}

const char kTail[] = "#7&1a2b9e37&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(VarselIds, ComeFromThePathsInOrderOncePerController) {
  struct CCase {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const std::string a = std::string("\\\\?\\hid#vid_3f7a&pid_0001&col01") + kTail;
  const std::string a2 = std::string("\\\\?\\hid#vid_3f7a&pid_0001&col02") + kTail;
  // Paired below with a lower-case path of the same ids: one entry results, in the spelling of the
  // path that came first.
  const std::string upper = std::string("\\\\?\\HID#VID_3F7A&PID_72A1&COL01") + kTail;
  const std::string otherVendor = std::string("\\\\?\\hid#vid_6b2d&pid_0001") + kTail;
  const CCase cases[] = {
      {"two collections of one controller", {a, a2}, {{"3f7a", "0001"}}},
      {"upper case is taken and compared without case", {upper, std::string("\\\\?\\hid#vid_3f7a&pid_72a1") + kTail},
       {{"3F7A", "72A1"}}},
      {"the vendor id comes from the path", {a, otherVendor}, {{"3f7a", "0001"}, {"6b2d", "0001"}}},
      {"a serial collection has no ids", {std::string("\\\\?\\hid#ryx5000&col02#8&1f2e409f&0&3&0001#{guid}")}, {}},
      {"too short for its ids", {"\\\\?\\hid#vid_3f7a&pid_00", "\\\\?\\hid#vid_3f7a&pid_"}, {}},
      {"ids that are not four hex digits", {std::string("\\\\?\\hid#vid_3f7a&pid_00zz") + kTail,
                                            std::string("\\\\?\\hid#vid_3g7a&pid_0001") + kTail}, {}},
      {"an empty path", {""}, {}},
  };
  for (const CCase& c : cases) EXPECT_EQ(Collect(c.paths), c.expected) << c.name;
}

TEST(VarselIds, AnEleventhDifferentIdIsDropped) {
  std::vector<std::string> paths;
  for (int i = 0; i < 11; ++i) {
    char path[128];
    // i runs from 0 to 10, giving product ids 0100 to 010a, all different, so none is dropped as a
    // duplicate.
    std::snprintf(path, sizeof path, "\\\\?\\hid#vid_3f7a&pid_%04x%s", 0x100 + i, kTail);
    paths.push_back(path);
  }
  const auto ids = Collect(paths);
  // Must stop the test on failure, since back() on an empty vector is undefined.
  ASSERT_EQ(ids.size(), 10u);
  // The tenth id, 0x100 + 9, is still last: 010a replaced nothing.
  EXPECT_EQ(ids.back().second, "0109");
  CollectDevicePid(nullptr, paths[0].c_str(), "", 64, 64);  // no context: nothing happens
}

TEST(VarselIds, RemoveArgumentsNameTheCollectionPattern) {
  // The collection number is padded to two digits, and the ids keep the case they were given.
  EXPECT_EQ(BuildRemoveArguments("3F7A", "0001", 1), "remove \"*VID_3F7A&PID_0001*Col01\"");
  EXPECT_EQ(BuildRemoveArguments("6b2d", "72a1", 7), "remove \"*VID_6b2d&PID_72a1*Col07\"");
}

}  // namespace
