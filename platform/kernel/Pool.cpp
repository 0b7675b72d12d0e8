// Pool with per-tag accounting, the allocation failure knob and the leak check at unload.
#include <cstdio>
#include <cstdlib>

#include "platform/base/Fatal.h"
#include "platform/kernel/KernelInternal.h"

namespace platform::kernel {
namespace {

// Hands out kernel pool from the C heap and records live blocks by address, so that a free can be
// checked against what was allocated. An allocation passes the IRQL and tag checks and the failure
// knob, has its tag assigned to the current driver, and only then takes memory and is counted
// under its tag. CheckPoolAtUnload later reads those counts to report what a driver left behind.
// The shared CPool has one mutex that is not recursive, so helpers that lock it must be called
// before the caller takes it.
struct CAllocation {
  size_t m_size;
  ULONG m_tag;
};

struct CPool {
  std::mutex m_lock;
  std::map<uintptr_t, CAllocation> m_allocations;
  std::map<ULONG, CPoolUsage> m_usage;
  std::map<ULONG, std::string> m_tagOwners;  // tag -> service of the driver that used it first
  // The failure knob.
  bool m_failArmed = false;
  // Zero matches any tag.
  ULONG m_failTag = 0;
  // Matching allocations still to let through before failures begin.
  size_t m_failSkip = 0;
  size_t m_failCount = 0;
};

CPool& Pool() {
  // The object is never deleted, so frees made during static destruction still find a live pool.
  static auto* pool = new CPool;
  return *pool;
}

std::string TagText(ULONG tag) {
  std::string text(4, '.');
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first character: 0x31676154 gives "Tag1". Unprintable bytes stay as
    // dots.
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    if (c >= 0x20 && c < 0x7F) text[i] = c;
  }
  return text;
}

// The stand-in's own allocations (strings it hands out, ids) are made under this tag.
constexpr ULONG kSystemTag = 0x6D657453;  // "Stem"

}  // namespace

CPoolUsage PoolUsage(ULONG tag) {
  std::lock_guard<std::mutex> guard(Pool().m_lock);
  auto it = Pool().m_usage.find(tag);
  return it == Pool().m_usage.end() ? CPoolUsage{} : it->second;
}

void SetPoolFailure(ULONG tag, size_t skip, size_t count) {
  std::lock_guard<std::mutex> guard(Pool().m_lock);
  Pool().m_failArmed = true;
  Pool().m_failTag = tag;
  Pool().m_failSkip = skip;
  Pool().m_failCount = count;
}

void ClearPoolFailure() {
  std::lock_guard<std::mutex> guard(Pool().m_lock);
  Pool().m_failArmed = false;
}

void NoteTagOwner(ULONG tag, CDriverRecord* driver) {
  // The stand-in's own tag is every driver's: with two drivers loaded, one may unload while the
  // other still holds strings the kernel made for it.
  if (!driver || driver->m_builtIn || tag == kSystemTag) return;
  std::lock_guard<std::mutex> guard(Pool().m_lock);
  // emplace keeps the first owner; later users of the same tag do not change it.
  Pool().m_tagOwners.emplace(tag, driver->m_service);
}

std::vector<ULONG> TagsOwnedBy(CDriverRecord* driver) {
  std::vector<ULONG> tags;
  std::lock_guard<std::mutex> guard(Pool().m_lock);
  for (const auto& [tag, owner] : Pool().m_tagOwners)
    if (owner == driver->m_service) tags.push_back(tag);
  return tags;
}

void CheckPoolAtUnload(CDriverRecord* driver) {
  std::string leaks;
  {
    std::lock_guard<std::mutex> guard(Pool().m_lock);
    for (const auto& [tag, owner] : Pool().m_tagOwners) {
      if (owner != driver->m_service) continue;
      auto it = Pool().m_usage.find(tag);
      // A tag can have an owner but no usage entry, because the owner is noted before the memory
      // is obtained.
      if (it == Pool().m_usage.end() || it->second.Allocations == 0) continue;
      leaks += " '" + TagText(tag) + "': " + std::to_string(it->second.Allocations) + " allocation(s), " +
               std::to_string(it->second.Bytes) + " bytes;";
    }
  }
  if (!leaks.empty()) VerifierStop("driver " + driver->m_service + " unloaded with pool still allocated:" + leaks);
}

bool PoolFailureHit(ULONG tag) {
  auto& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.m_lock);
  if (!pool.m_failArmed || (pool.m_failTag != 0 && pool.m_failTag != tag)) return false;
  if (pool.m_failSkip > 0) {
    --pool.m_failSkip;
    return false;
  }
  if (pool.m_failCount == 0) return false;
  // With skip 2 and count 1, two matching allocations succeed, the third fails and the knob
  // disarms itself.
  if (--pool.m_failCount == 0) pool.m_failArmed = false;
  return true;
}

// The stand-in's own allocations for strings it hands to drivers.
PVOID AllocateSystemPool(size_t size) { return ExAllocatePoolWithTag(PagedPool, size, kSystemTag); }

}  // namespace platform::kernel

using namespace platform;
using namespace platform::kernel;

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  const bool paged = (PoolType & 1) != 0;
  if (paged && CurrentIrql() > APC_LEVEL) VerifierStop("paged pool allocated at DISPATCH_LEVEL or above");
  if (CurrentIrql() > DISPATCH_LEVEL) VerifierStop("pool allocated above DISPATCH_LEVEL");
  if (Tag == 0) VerifierStop("pool allocated with tag 0");
  auto& pool = Pool();
  if (PoolFailureHit(Tag)) return nullptr;
  NoteTagOwner(Tag, CurrentDriver());
  // Pool is not zeroed: a recognisable fill shows reads of memory never written.
  const size_t size = NumberOfBytes == 0 ? 1 : NumberOfBytes;
  // aligned_alloc wants a multiple of the alignment: 20 bytes become 32.
  void* memory = std::aligned_alloc(16, (size + 15) / 16 * 16);
  if (!memory) return nullptr;
  std::memset(memory, 0xBA, size);
  std::lock_guard<std::mutex> guard(pool.m_lock);
  pool.m_allocations[reinterpret_cast<uintptr_t>(memory)] = {NumberOfBytes, Tag};
  CPoolUsage& usage = pool.m_usage[Tag];
  ++usage.Allocations;
  usage.Bytes += NumberOfBytes;
  return memory;
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
  return ExAllocatePoolWithTag(PoolType, NumberOfBytes, 0x20656E6F);  // "None"
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
  if (!P) {
    VerifierStop("ExFreePool of a null pointer");
    return;
  }
  if (CurrentIrql() > DISPATCH_LEVEL) VerifierStop("pool freed above DISPATCH_LEVEL");
  auto& pool = Pool();
  CAllocation allocation;
  {
    std::lock_guard<std::mutex> guard(pool.m_lock);
    auto it = pool.m_allocations.find(reinterpret_cast<uintptr_t>(P));
    if (it == pool.m_allocations.end()) {
      char text[96];
      std::snprintf(text, sizeof(text), "ExFreePool of %p, which is not allocated pool (freed twice?)", P);
      VerifierStop(text);
      return;
    }
    // Copied because erase destroys the entry, while the size is still needed after the lock is
    // released.
    allocation = it->second;
    // Tag 0 skips the comparison, which is how ExFreePool accepts a block of any tag.
    if (Tag != 0 && Tag != allocation.m_tag) {
      VerifierStop("ExFreePoolWithTag with tag '" + TagText(Tag) + "' of memory allocated with '" +
                   TagText(allocation.m_tag) + "'");
      return;
    }
    // The record goes before std::free; otherwise another thread could be given the same address
    // and lose its new record here.
    pool.m_allocations.erase(it);
    CPoolUsage& usage = pool.m_usage[allocation.m_tag];
    --usage.Allocations;
    usage.Bytes -= allocation.m_size;
  }
  // Both calls run outside the pool lock and before std::free, while no new block can occupy this
  // range.
  ForgetObjectsIn(P, allocation.m_size);
  ForgetRemoveLocksIn(P, allocation.m_size);
  std::memset(P, 0xDF, allocation.m_size == 0 ? 1 : allocation.m_size);
  std::free(P);
}

VOID ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }
