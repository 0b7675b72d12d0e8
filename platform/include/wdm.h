// The kernel stand-in: what the system's kernel-mode code includes. Types, structures and
// routines of the kernel, the I/O manager, the PnP and power managers, the executive and the
// run-time library, as far as the drivers use them. Implemented in platform/kernel.
//
// Widths are the platform's: ULONG/LONG 32-bit, pointers native. WCHAR is char16_t, so wide
// literals are written u"...".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "win32/wintypes.h"

// ---------------------------------------------------------------------------------------------
// Basic types and macros

typedef char CCHAR;
typedef int16_t CSHORT;
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef CCHAR KPROCESSOR_MODE;
typedef LONG KPRIORITY;
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
typedef ULONG DEVICE_TYPE;
typedef ULONG LOGICAL;
typedef NTSTATUS* PNTSTATUS;
typedef CHAR* PSZ;
typedef uint64_t ULONG64;
typedef int64_t LONG64;
// A union from the Win32 types, so code reads it through QuadPart or its two 32-bit halves. It
// describes a physical address and can't be dereferenced as a pointer.
typedef LARGE_INTEGER PHYSICAL_ADDRESS;

// Tests the sign bit only, so success and informational codes pass while warnings and errors fail.
// STATUS_PENDING (0x103) and STATUS_TIMEOUT (0x102) both count as success, and
// STATUS_BUFFER_OVERFLOW (0x80000005) does not. Code that must tell those apart has to compare
// with the exact status.
#define NT_SUCCESS(Status) (static_cast<NTSTATUS>(Status) >= 0)
// The top two bits hold the severity. 0x40000000 >> 30 is 1 (informational), 0x80000005 >> 30 is 2
// (warning) and 0xC0000001 >> 30 is 3 (error). The cast to ULONG keeps the shift from copying the
// sign bit downwards, which would make the comparisons with 2 and 3 fail.
#define NT_INFORMATION(Status) ((static_cast<ULONG>(Status) >> 30) == 1)
#define NT_WARNING(Status) ((static_cast<ULONG>(Status) >> 30) == 2)
#define NT_ERROR(Status) ((static_cast<ULONG>(Status) >> 30) == 3)

#define UNREFERENCED_PARAMETER(P) ((void)(P))
#define ARGUMENT_PRESENT(P) ((P) != nullptr)
// The result is a signed LONG, not a size_t, so mixing it with unsigned sizes brings in the usual
// signed conversions.
#define FIELD_OFFSET(type, field) (static_cast<LONG>(offsetof(type, field)))
// Steps back from the address of an embedded field to the structure that holds it: with the field
// at offset 16, address 0x1010 yields 0x1000. The type and field must be the ones the address
// really came from, because the cast checks nothing. This is how an entry taken off a LIST_ENTRY
// queue becomes its IRP or request again.
#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<PCHAR>(address) - offsetof(type, field)))
#define NTAPI
#define NTKERNELAPI
#define NTSYSAPI
#define POINTER_ALIGNMENT

// Zero, so a zeroed mode field reads as KernelMode.
#define KernelMode 0
#define UserMode 1

// Interrupt request levels.
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
// At this level and above a thread can't block, so waits with a non-zero time-out and pageable
// code belong below it. Holding a spin lock puts the caller here, which is why the work done under
// one has to be short and free of waits.
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 31

// ---------------------------------------------------------------------------------------------
// Status codes

#define STATUS_SUCCESS (static_cast<NTSTATUS>(0x00000000L))
#ifndef STATUS_WAIT_0
// Guarded because another header may already have defined the name; the earlier definition then
// stands. It has the same value as STATUS_SUCCESS, so a satisfied wait on a single object compares
// equal to success.
#define STATUS_WAIT_0 (static_cast<NTSTATUS>(0x00000000L))
#endif
#define STATUS_WAIT_1 (static_cast<NTSTATUS>(0x00000001L))
#define STATUS_WAIT_2 (static_cast<NTSTATUS>(0x00000002L))
#define STATUS_WAIT_3 (static_cast<NTSTATUS>(0x00000003L))
// The wait codes are STATUS_WAIT_0 plus the index of the object that ended a WaitAny, so 0x3F is
// index 63, the last one possible with MAXIMUM_WAIT_OBJECTS at 64.
#define STATUS_WAIT_63 (static_cast<NTSTATUS>(0x0000003FL))
#define STATUS_ABANDONED (static_cast<NTSTATUS>(0x00000080L))
// Abandoned waits run upwards from 0x80 in the same way, by index. These codes also pass
// NT_SUCCESS, so a caller that cares whether a mutex was abandoned has to test the range itself.
#define STATUS_ABANDONED_WAIT_0 (static_cast<NTSTATUS>(0x00000080L))
#define STATUS_USER_APC (static_cast<NTSTATUS>(0x000000C0L))
#define STATUS_ALERTED (static_cast<NTSTATUS>(0x00000101L))
#define STATUS_TIMEOUT (static_cast<NTSTATUS>(0x00000102L))
#ifndef STATUS_PENDING
// Returned by a dispatch routine that has kept the IRP for later; it goes together with
// IoMarkIrpPending. It passes NT_SUCCESS, so a caller that needs the final result must check for
// it first and wait.
#define STATUS_PENDING (static_cast<NTSTATUS>(0x00000103L))
#endif
#define STATUS_REPARSE (static_cast<NTSTATUS>(0x00000104L))
#define STATUS_MORE_ENTRIES (static_cast<NTSTATUS>(0x00000105L))
#define STATUS_OBJECT_NAME_EXISTS (static_cast<NTSTATUS>(0x40000000L))
// A warning, not an error: the output was filled as far as it fitted. It fails NT_SUCCESS all the
// same, so callers that can use partial data test for it by name. STATUS_BUFFER_TOO_SMALL is the
// error-severity counterpart.
#define STATUS_BUFFER_OVERFLOW (static_cast<NTSTATUS>(0x80000005L))
#define STATUS_DEVICE_BUSY (static_cast<NTSTATUS>(0x80000011L))
#define STATUS_NO_MORE_ENTRIES (static_cast<NTSTATUS>(0x8000001AL))
#define STATUS_UNSUCCESSFUL (static_cast<NTSTATUS>(0xC0000001L))
#define STATUS_NOT_IMPLEMENTED (static_cast<NTSTATUS>(0xC0000002L))
#define STATUS_INFO_LENGTH_MISMATCH (static_cast<NTSTATUS>(0xC0000004L))
#define STATUS_INVALID_HANDLE (static_cast<NTSTATUS>(0xC0000008L))
#define STATUS_INVALID_PARAMETER (static_cast<NTSTATUS>(0xC000000DL))
#define STATUS_NO_SUCH_DEVICE (static_cast<NTSTATUS>(0xC000000EL))
#define STATUS_INVALID_DEVICE_REQUEST (static_cast<NTSTATUS>(0xC0000010L))
// As the result of a completion routine this stops the I/O manager from completing the IRP any
// further: the driver owns it again and must complete or free it later. It carries error severity
// although nothing has failed.
#define STATUS_MORE_PROCESSING_REQUIRED (static_cast<NTSTATUS>(0xC0000016L))
#define STATUS_NO_MEMORY (static_cast<NTSTATUS>(0xC0000017L))
#define STATUS_ACCESS_DENIED (static_cast<NTSTATUS>(0xC0000022L))
#define STATUS_BUFFER_TOO_SMALL (static_cast<NTSTATUS>(0xC0000023L))
#define STATUS_OBJECT_TYPE_MISMATCH (static_cast<NTSTATUS>(0xC0000024L))
#define STATUS_OBJECT_NAME_INVALID (static_cast<NTSTATUS>(0xC0000033L))
#define STATUS_OBJECT_NAME_NOT_FOUND (static_cast<NTSTATUS>(0xC0000034L))
#define STATUS_OBJECT_NAME_COLLISION (static_cast<NTSTATUS>(0xC0000035L))
#define STATUS_OBJECT_PATH_NOT_FOUND (static_cast<NTSTATUS>(0xC000003AL))
#define STATUS_MUTANT_NOT_OWNED (static_cast<NTSTATUS>(0xC0000046L))
#define STATUS_SEMAPHORE_LIMIT_EXCEEDED (static_cast<NTSTATUS>(0xC0000047L))
// The usual result of acquiring a remove lock once removal has begun; the request is then to be
// failed without releasing the lock.
#define STATUS_DELETE_PENDING (static_cast<NTSTATUS>(0xC0000056L))
#define STATUS_INTEGER_OVERFLOW (static_cast<NTSTATUS>(0xC0000095L))
#define STATUS_INSUFFICIENT_RESOURCES (static_cast<NTSTATUS>(0xC000009AL))
#define STATUS_DEVICE_DATA_ERROR (static_cast<NTSTATUS>(0xC000009CL))
#define STATUS_DEVICE_NOT_CONNECTED (static_cast<NTSTATUS>(0xC000009DL))
#define STATUS_DEVICE_NOT_READY (static_cast<NTSTATUS>(0xC00000A3L))
#define STATUS_IO_TIMEOUT (static_cast<NTSTATUS>(0xC00000B5L))
#define STATUS_NOT_SUPPORTED (static_cast<NTSTATUS>(0xC00000BBL))
#define STATUS_DEVICE_DOES_NOT_EXIST (static_cast<NTSTATUS>(0xC00000C0L))
#define STATUS_CANCELLED (static_cast<NTSTATUS>(0xC0000120L))
#define STATUS_DRIVER_INTERNAL_ERROR (static_cast<NTSTATUS>(0xC0000183L))
#define STATUS_INVALID_DEVICE_STATE (static_cast<NTSTATUS>(0xC0000184L))
#define STATUS_INVALID_BUFFER_SIZE (static_cast<NTSTATUS>(0xC0000206L))
#define STATUS_NOT_FOUND (static_cast<NTSTATUS>(0xC0000225L))
#define STATUS_WMI_GUID_NOT_FOUND (static_cast<NTSTATUS>(0xC0000295L))
#define STATUS_WMI_INSTANCE_NOT_FOUND (static_cast<NTSTATUS>(0xC0000296L))
#define STATUS_WMI_ITEMID_NOT_FOUND (static_cast<NTSTATUS>(0xC0000297L))
#define STATUS_DEVICE_REMOVED (static_cast<NTSTATUS>(0xC00002B6L))
#define STATUS_WMI_READ_ONLY (static_cast<NTSTATUS>(0xC00002C6L))
#define STATUS_WMI_SET_FAILURE (static_cast<NTSTATUS>(0xC00002C7L))
#define STATUS_POWER_STATE_INVALID (static_cast<NTSTATUS>(0xC00002D3L))

// A raised status (ExRaiseStatus, and kernel routines that raise, such as KeReleaseSemaphore
// beyond the limit) reaches the caller as a C++ exception of this type. Drivers catch it where
// the platform's code would use a structured exception handler.
struct KERNEL_RAISED_STATUS {
  // Carried by value, so a catch handler can pass it straight on as the return value of its
  // routine.
  NTSTATUS Status;
};
[[noreturn]] void ExRaiseStatus(NTSTATUS Status);

// ---------------------------------------------------------------------------------------------
// Lists

typedef struct _LIST_ENTRY {
  // Lists are circular and doubly linked, and the head is itself a LIST_ENTRY without a record
  // around it. Flink leads to the first entry from the head, Blink to the last. None of the
  // helpers below takes a lock, so callers must serialise access themselves.
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
  struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

// An empty list is a head that points at itself both ways. A zeroed head isn't an empty list:
// IsListEmpty would return false for it and the insert helpers would write through null, so this
// has to run before any other list call.
inline void InitializeListHead(PLIST_ENTRY ListHead) { ListHead->Flink = ListHead->Blink = ListHead; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) { return ListHead->Flink == ListHead; }
// Joins the two neighbours and reports whether the list is now empty. With a head and a single
// entry both neighbours are the head, so the result is TRUE; with entries A and B, removing A sees
// B and the head and gives FALSE. The entry's own links are left as they were, so removing it a
// second time would write through stale neighbours. Reinitialise it with InitializeListHead if it
// may be removed again.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
  PLIST_ENTRY flink = Entry->Flink;
  PLIST_ENTRY blink = Entry->Blink;
  blink->Flink = flink;
  flink->Blink = blink;
  return flink == blink;
}
// On an empty list this returns the head itself, not null, because the head's Flink points back to
// it. Check IsListEmpty first, under the same lock; otherwise CONTAINING_RECORD would turn the
// head into a record that doesn't exist.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
  PLIST_ENTRY entry = ListHead->Flink;
  RemoveEntryList(entry);
  return entry;
}
// Takes the newest entry of a queue filled with InsertTailList. The caution about empty lists is
// the same as for RemoveHeadList: the head comes back.
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
  PLIST_ENTRY entry = ListHead->Blink;
  RemoveEntryList(entry);
  return entry;
}
// Links the entry between the old last entry and the head. Together with RemoveHeadList this makes
// a first-in, first-out queue. The old Blink is read before ListHead->Blink is overwritten, as it
// is the only route to the old last entry. An entry already on a list must be removed before it is
// inserted again.
inline void InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  PLIST_ENTRY blink = ListHead->Blink;
  Entry->Flink = ListHead;
  Entry->Blink = blink;
  blink->Flink = Entry;
  ListHead->Blink = Entry;
}
// Puts the entry in front of all others, which suits a request that was taken off the queue and
// has to go back to its place. On an empty list flink is the head, so the same four writes also
// set the head's Blink.
inline void InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  PLIST_ENTRY flink = ListHead->Flink;
  Entry->Flink = flink;
  Entry->Blink = ListHead;
  flink->Blink = Entry;
  ListHead->Flink = Entry;
}

// ---------------------------------------------------------------------------------------------
// Strings and memory

typedef struct _UNICODE_STRING {
  // Being a byte count, it is twice the number of WCHARs: "abc" has Length 6 and its last
  // character at Buffer[Length / sizeof(WCHAR) - 1]. The buffer need not end in a NUL, so it must
  // not be handed to code that looks for one.
  USHORT Length;         // bytes, without a terminating NUL
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
} STRING, ANSI_STRING, *PSTRING, *PANSI_STRING;

// For u"abc" sizeof is 8, giving Length 6 and MaximumLength 8. The argument must be a literal or
// an array; with a pointer sizeof would measure the pointer. The const_cast only satisfies the
// field's type: the characters remain constant and must not be written through Buffer.
#define RTL_CONSTANT_STRING(s) \
  { static_cast<USHORT>(sizeof(s) - sizeof((s)[0])), static_cast<USHORT>(sizeof(s)), const_cast<PWSTR>(s) }
#define DECLARE_CONST_UNICODE_STRING(name, s) const UNICODE_STRING name = RTL_CONSTANT_STRING(s)

#define RtlZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))
// The length comes before the fill value, the reverse of memset's order, which the macro swaps
// back.
#define RtlFillMemory(Destination, Length, Fill) std::memset((Destination), (Fill), (Length))
// Expands to memcpy, so the two ranges must not overlap; RtlMoveMemory is the one for overlapping
// ranges.
#define RtlCopyMemory(Destination, Source, Length) std::memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) std::memmove((Destination), (Source), (Length))
#define RtlEqualMemory(Destination, Source, Length) (!std::memcmp((Destination), (Source), (Length)))
// Returns how many leading bytes match, not a yes or no: equality means that the result equals
// Length. Treating it as a boolean, or like memcmp, gives wrong answers. RtlEqualMemory is the
// boolean test.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length);

// Only points the string at the source and measures it; the characters aren't copied. The source
// therefore has to outlive the UNICODE_STRING, and the result must not be passed to
// RtlFreeUnicodeString.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString);
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
// The destination needs a buffer with room to spare in MaximumLength. When the addition doesn't
// fit, the call fails with STATUS_BUFFER_TOO_SMALL, so the result needs checking before the string
// is used as a path or name.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
// Frees a string buffer the system allocated (IoRegisterDeviceInterface, RtlAnsiStringToUnicodeString).
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
// With AllocateDestinationString TRUE the buffer comes from the system and the caller frees it
// with RtlFreeUnicodeString; with FALSE the destination must already have a large enough buffer.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString);
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value);
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);

// ---------------------------------------------------------------------------------------------
// Debug output (captured; see platform/base/DebugOutput.h)

ULONG DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));
// The format attribute lets the compiler check the arguments against the format; here the format
// is the third parameter and the checked values begin at the fourth.
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...) __attribute__((format(printf, 3, 4)));
ULONG vDbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, va_list arglist);
// The argument carries its own parentheses: KdPrint(("n=%d\n", n)) becomes DbgPrint ("n=%d\n", n).
// With a single pair the expansion would lack the call's parentheses and not compile.
#define KdPrint(_x_) DbgPrint _x_
#define KdPrintEx(_x_) DbgPrintEx _x_
#define DPFLTR_IHVDRIVER_ID 77
#define DPFLTR_ERROR_LEVEL 0
#define DPFLTR_WARNING_LEVEL 1
#define DPFLTR_TRACE_LEVEL 2
#define DPFLTR_INFO_LEVEL 3
// The expression is dropped by the preprocessor and not evaluated, so it must have no side effects
// the code relies on, and it stops nothing at run time. A variable used only in an ASSERT counts
// as unused.
#define ASSERT(e) ((void)0)
VOID KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4);

// ---------------------------------------------------------------------------------------------
// IRQL, spin locks, interlocked operations

KIRQL KeGetCurrentIrql();
// Raise and lower go in pairs: the level stored in OldIrql is the one to give back to KeLowerIrql.
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
VOID KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();
// Pageable code must run below DISPATCH_LEVEL; the stand-in checks it.
VOID KeCheckPagedCode();
// Belongs at the top of a routine that may wait or touch pageable memory, so that a call made at
// too high a level shows up at the entry rather than somewhere inside.
#define PAGED_CODE() KeCheckPagedCode()

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Raises to DISPATCH_LEVEL and stores the previous level in OldIrql, which the matching release
// must receive. Keep it in a local variable: a shared one could be overwritten by another
// processor. The lock isn't recursive, so taking it twice on one thread deadlocks.
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
// Leaves the IRQL alone and saves nothing, so the caller must already be at DISPATCH_LEVEL, as in
// a DPC or inside another spin lock. Release it with the FromDpcLevel form.
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);
// One lock for the whole system. A cancel routine is entered with it held and has to release it
// with the level in Irp->CancelIrql, not with one of its own.
VOID IoAcquireCancelSpinLock(PKIRQL Irql);
VOID IoReleaseCancelSpinLock(KIRQL Irql);

// Increment and decrement return the new value, whereas the Exchange, ExchangeAdd, Or and And
// forms below return the old one. Starting from 4, InterlockedIncrement yields 5 but
// InterlockedExchangeAdd with 1 yields 4. A reference count can thus test InterlockedDecrement for
// 0 to find the last release.
inline LONG InterlockedIncrement(LONG volatile* Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
// Stores Exchange only if the target equals Comparand, and returns the old value in both cases. On
// a mismatch the builtin writes the value it saw into the local Comparand; on a match Comparand
// already equals it. With 5 in the target, Comparand 5 and Exchange 9 store 9 and return 5;
// Comparand 3 stores nothing and also returns 5. The swap took place exactly when the result
// equals the comparand passed in.
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
// The old value tells whether this caller was the one to set a bit: if the bit is clear in the
// result, it was.
inline LONG InterlockedOr(LONG volatile* Destination, LONG Value) {
  return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(LONG volatile* Destination, LONG Value) {
  return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
// Works like InterlockedCompareExchange, for pointers. With a null Comparand it installs a pointer
// once: a null result means that this caller's pointer went in, any other result is the pointer
// that was already there.
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange, PVOID Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}

// ---------------------------------------------------------------------------------------------
// Dispatcher objects and waits
//
// Each object is a small header in the caller's memory; the stand-in keeps the object's state
// beside it, found by address, from its Ke/ExInitialize* call until the memory is freed (pool,
// device extension) or initialised again.

typedef struct _DISPATCHER_HEADER {
  // Code should ask the KeReadState routines rather than these fields. Since the state is tied to
  // the address, an object must not be copied or moved once it is initialised.
  UCHAR Type;
  UCHAR Absolute;
  UCHAR Size;
  UCHAR Inserted;
  LONG SignalState;
  LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

typedef struct _KEVENT {
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

// One structure serves both as KMUTANT and KMUTEX. The owner may acquire it again and has to
// release it as many times as it took it; releasing a mutex the thread doesn't own is an error.
typedef struct _KMUTANT {
  DISPATCHER_HEADER Header;
  LIST_ENTRY MutantListEntry;
  PVOID OwnerThread;
  BOOLEAN Abandoned;
  UCHAR ApcDisable;
} KMUTANT, *PKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

typedef struct _KSEMAPHORE {
  DISPATCHER_HEADER Header;
  LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

// Lighter than a KMUTEX but not recursive: a second acquire by the owner deadlocks. The holder
// runs at APC_LEVEL until the release.
typedef struct _FAST_MUTEX {
  LONG Count;
  PVOID Owner;
  ULONG Contention;
  KEVENT Event;
  ULONG OldIrql;
} FAST_MUTEX, *PFAST_MUTEX;

typedef struct _KWAIT_BLOCK {
  LIST_ENTRY WaitListEntry;
  PVOID Thread;
  PVOID Object;
  struct _KWAIT_BLOCK* NextWaitBlock;
  USHORT WaitKey;
  UCHAR WaitType;
  UCHAR BlockState;
} KWAIT_BLOCK, *PKWAIT_BLOCK;

// A NotificationEvent stays signalled and lets every waiter through until it is reset; a
// SynchronizationEvent lets one waiter through and resets itself. Swapping them either leaves
// waiters asleep or lets a loop run without pause.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
// WaitAll is 0 here, so a zero passed by mistake means waiting for all objects, not for any.
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;
typedef enum _KWAIT_REASON {
  Executive,
  FreePage,
  PageIn,
  PoolAllocation,
  DelayExecution,
  Suspended,
  UserRequest,
  WrExecutive,
  MaximumWaitReason = 37
} KWAIT_REASON;

// The number of objects that KeWaitForMultipleObjects can wait for with a null WaitBlockArray.
// Beyond it the caller supplies an array of one KWAIT_BLOCK per object, up to
// MAXIMUM_WAIT_OBJECTS, from memory that lasts for the wait.
#define THREAD_WAIT_OBJECTS 3
#ifndef MAXIMUM_WAIT_OBJECTS
#define MAXIMUM_WAIT_OBJECTS 64
#endif
// The priority boost given to the thread that waited, passed to IoCompleteRequest. Zero suits
// requests that finish at once or fail, as nobody had to wait for a device.
#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1
#define SEMAPHORE_INCREMENT 1
#define MUTANT_INCREMENT 1
#define IO_KEYBOARD_INCREMENT 6
#define IO_MOUSE_INCREMENT 6
#define IO_SERIAL_INCREMENT 2

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous state. Once the event is set, a waiter may run and free the memory that
// holds it, so the setter must not touch that memory afterwards unless something else keeps it
// alive.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
LONG KeResetEvent(PRKEVENT Event);
VOID KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
LONG KeReadStateMutex(PRKMUTEX Mutex);

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
// Raises STATUS_SEMAPHORE_LIMIT_EXCEEDED (a KERNEL_RAISED_STATUS) when the count would pass the limit.
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

VOID ExInitializeFastMutex(PFAST_MUTEX FastMutex);
VOID ExAcquireFastMutex(PFAST_MUTEX FastMutex);
VOID ExReleaseFastMutex(PFAST_MUTEX FastMutex);
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex);

// Time-outs: negative = relative, in 100 ns units; positive = absolute system time; null = none.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout);
// With WaitAny the status is STATUS_WAIT_0 plus the index of the object that ended the wait. If
// several are signalled the lowest index wins, so a stop event usually belongs at index 0.
// STATUS_TIMEOUT must be checked separately because it passes NT_SUCCESS.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject
// Interval follows the same sign rule as the time-outs: 50 ms is 500,000 units of 100 ns, hence
// -500000. A positive number would be taken as an absolute time.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);
// Busy-waits and keeps the processor, so it is meant for a few microseconds; longer pauses belong
// in KeDelayExecutionThread.
VOID KeStallExecutionProcessor(ULONG MicroSeconds);

// ---------------------------------------------------------------------------------------------
// Time

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
// Counts timer ticks, not time. Multiplying by KeQueryTimeIncrement gives units of 100 ns, so
// differences can be compared with time-outs.
VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement();
ULONGLONG KeQueryInterruptTime();
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);

// ---------------------------------------------------------------------------------------------
// Pool

typedef enum _POOL_TYPE {
  // Shares the value 0 with NonPagedPoolExecute, so a switch can't list both. Among the values
  // here the lowest bit marks paged memory: 1 and 5 are paged, while 0, 2, 4 and 512 are not.
  // Memory touched at DISPATCH_LEVEL or above, or under a spin lock, has to be non-paged.
  NonPagedPool = 0,
  NonPagedPoolExecute = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
  NonPagedPoolNx = 512,
} POOL_TYPE;

// Returns null when the pool is exhausted, and the contents are undefined, so structures need
// zeroing before use. A block is freed with the same tag through ExFreePoolWithTag.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
VOID ExFreePool(PVOID P);

// ---------------------------------------------------------------------------------------------
// Objects, handles, threads

typedef struct _OBJECT_TYPE* POBJECT_TYPE;
// These point to the type pointer, so a call to ObReferenceObjectByHandle passes
// *ExEventObjectType. Naming the type makes a handle to another kind of object fail with
// STATUS_OBJECT_TYPE_MISMATCH.
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* IoFileObjectType;

typedef struct _KTHREAD* PKTHREAD, *PRKTHREAD;
typedef struct _ETHREAD* PETHREAD;
typedef struct _EPROCESS* PEPROCESS;

typedef struct _CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

typedef struct _OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_INHERIT 0x00000002L
#define OBJ_CASE_INSENSITIVE 0x00000040L
// Keeps the handle out of the current process's handle table. Without it, a handle opened in the
// context of a user process could be used or closed by that process.
#define OBJ_KERNEL_HANDLE 0x00000200L
// The parameters come as name, attributes, root, security, which isn't the order of the fields.
// The name is stored by pointer, so the UNICODE_STRING must stay valid until the call that uses
// the attributes returns. The macro names p several times, so it should be a plain pointer
// expression.
#define InitializeObjectAttributes(p, n, a, r, s) \
  do {                                            \
    (p)->Length = sizeof(OBJECT_ATTRIBUTES);      \
    (p)->RootDirectory = (r);                     \
    (p)->Attributes = (a);                        \
    (p)->ObjectName = (n);                        \
    (p)->SecurityDescriptor = (s);                \
    (p)->SecurityQualityOfService = nullptr;      \
  } while (0)

typedef struct _OBJECT_HANDLE_INFORMATION {
  ULONG HandleAttributes;
  ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

#define THREAD_ALL_ACCESS 0x001FFFFFu
#define EVENT_QUERY_STATE 0x0001u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define NtCurrentProcess() (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

typedef VOID KSTART_ROUTINE(PVOID StartContext);
typedef KSTART_ROUTINE* PKSTART_ROUTINE;

// Yields a handle, while waiting for the thread to end needs the object: take it with
// ObReferenceObjectByHandle, close the handle with ZwClose, and on unload wait on the object and
// then drop the reference. The driver must not unload before that wait is over, or the thread
// would run in code that is gone.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread; does not return.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
// KTHREAD and ETHREAD are separate opaque types here, so passing the result of PsGetCurrentThread
// to KeSetPriorityThread takes a cast.
PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
HANDLE PsGetCurrentThreadId();
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);
#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31

// Success takes a reference that keeps the object alive after the handle is closed; each one needs
// an ObDereferenceObject. For handles that come from user mode, AccessMode must be UserMode so
// that access rights are checked.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);
LONG_PTR ObfReferenceObject(PVOID Object);
LONG_PTR ObfDereferenceObject(PVOID Object);
#define ObReferenceObject(o) ObfReferenceObject(o)
#define ObDereferenceObject(o) ObfDereferenceObject(o)
NTSTATUS ZwClose(HANDLE Handle);

// ---------------------------------------------------------------------------------------------
// Driver and device objects, IRPs

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_QUERY_EA 0x07
#define IRP_MJ_SET_EA 0x08
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_QUERY_VOLUME_INFORMATION 0x0a
#define IRP_MJ_SET_VOLUME_INFORMATION 0x0b
#define IRP_MJ_DIRECTORY_CONTROL 0x0c
#define IRP_MJ_FILE_SYSTEM_CONTROL 0x0d
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_LOCK_CONTROL 0x11
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_CREATE_MAILSLOT 0x13
#define IRP_MJ_QUERY_SECURITY 0x14
#define IRP_MJ_SET_SECURITY 0x15
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_DEVICE_CHANGE 0x18
#define IRP_MJ_QUERY_QUOTA 0x19
#define IRP_MJ_SET_QUOTA 0x1a
#define IRP_MJ_PNP 0x1b
#define IRP_MJ_PNP_POWER IRP_MJ_PNP
// The highest major code, not the number of codes: 0x1b is 27, so DRIVER_OBJECT's table has 27 + 1
// = 28 entries.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Minor codes have a meaning only together with their major code. 0x02 is IRP_MN_REMOVE_DEVICE
// under PnP, IRP_MN_SET_POWER under power and IRP_MN_CHANGE_SINGLE_INSTANCE under system control,
// so a dispatch routine must look at the major code first.
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_RESOURCES 0x0A
#define IRP_MN_QUERY_RESOURCE_REQUIREMENTS 0x0B
#define IRP_MN_QUERY_DEVICE_TEXT 0x0C
#define IRP_MN_FILTER_RESOURCE_REQUIREMENTS 0x0D
#define IRP_MN_READ_CONFIG 0x0F
#define IRP_MN_WRITE_CONFIG 0x10
#define IRP_MN_EJECT 0x11
#define IRP_MN_SET_LOCK 0x12
#define IRP_MN_QUERY_ID 0x13
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
#define IRP_MN_QUERY_BUS_INFORMATION 0x15
#define IRP_MN_DEVICE_USAGE_NOTIFICATION 0x16
#define IRP_MN_SURPRISE_REMOVAL 0x17

#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define IRP_MN_QUERY_ALL_DATA 0x00
#define IRP_MN_QUERY_SINGLE_INSTANCE 0x01
#define IRP_MN_CHANGE_SINGLE_INSTANCE 0x02
#define IRP_MN_CHANGE_SINGLE_ITEM 0x03
#define IRP_MN_ENABLE_EVENTS 0x04
#define IRP_MN_DISABLE_EVENTS 0x05
#define IRP_MN_ENABLE_COLLECTION 0x06
#define IRP_MN_DISABLE_COLLECTION 0x07
#define IRP_MN_REGINFO 0x08
#define IRP_MN_EXECUTE_METHOD 0x09
#define IRP_MN_REGINFO_EX 0x0b

// Device object flags.
#define DO_VERIFY_VOLUME 0x00000002
// Decides where the data of a read or write is found: in AssociatedIrp.SystemBuffer with this
// flag, behind MdlAddress with DO_DIRECT_IO, and in UserBuffer with neither. A filter device has
// to copy the setting of the device below, since both see the same IRP.
#define DO_BUFFERED_IO 0x00000004
#define DO_EXCLUSIVE 0x00000008
#define DO_DIRECT_IO 0x00000010
#define DO_MAP_IO_BUFFER 0x00000020
#define DO_DEVICE_HAS_NAME 0x00000040
// Set by IoCreateDevice; a driver clears it at the end of its AddDevice routine, when the device
// is attached and ready for requests. While it is set the device can't be opened.
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000
#define DO_POWER_INRUSH 0x00004000

#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
#define FILE_DEVICE_KEYBOARD 0x0000000b
#define FILE_DEVICE_MOUSE 0x0000000f
#define FILE_DEVICE_SERIAL_PORT 0x0000001b
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN
// This and the next value are device characteristics, for the DeviceCharacteristics argument of
// IoCreateDevice, not device types.
#define FILE_DEVICE_SECURE_OPEN 0x00000100
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
// The device type goes into bits 16 to 31, access into bits 14 and 15, the function into bits 2 to
// 13 and the method into bits 0 and 1. Type 0x22, function 9, METHOD_NEITHER and FILE_ANY_ACCESS
// give 0x220000 | 0x24 | 3 = 0x220027. A function of 0x1000 or more would run into the access
// bits.
#define CTL_CODE(DeviceType, Function, Method, Access) \
  ((static_cast<ULONG>(DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))
#define METHOD_FROM_CTL_CODE(ctrlCode) (static_cast<ULONG>((ctrlCode) & 3))
// Reverses CTL_CODE: 0x220027 masked is 0x220000, and shifted down it is 0x22.
#define DEVICE_TYPE_FROM_CTL_CODE(ctrlCode) ((static_cast<ULONG>(ctrlCode) & 0xffff0000) >> 16)

// Stack location control flags.
#define SL_PENDING_RETURNED 0x01
#define SL_ERROR_RETURNED 0x02
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

// IRP flags.
#define IRP_NOCACHE 0x00000001
#define IRP_PAGING_IO 0x00000002
#define IRP_MOUNT_COMPLETION 0x00000002
#define IRP_SYNCHRONOUS_API 0x00000004
#define IRP_ASSOCIATED_IRP 0x00000008
#define IRP_BUFFERED_IO 0x00000010
#define IRP_DEALLOCATE_BUFFER 0x00000020
#define IRP_INPUT_OPERATION 0x00000040

struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IRP;
struct _FILE_OBJECT;
struct _MDL;

typedef struct _IO_STATUS_BLOCK {
  // Status and Pointer share storage. Where pointers are 64 bits wide, writing Status changes only
  // half of it, so Pointer must not be read afterwards.
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  // Its meaning depends on the request: the number of bytes transferred for reads, writes and
  // device controls, or a pointer for some PnP queries. For buffered requests it also governs how
  // much is copied back to the caller, so it must not exceed the output buffer.
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef struct _MDL {
  struct _MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PEPROCESS Process;
  PVOID MappedSystemVa;
  PVOID StartVa;
  // The buffer described begins at StartVa + ByteOffset and runs for ByteCount bytes. StartVa is
  // the page-aligned part of the address and isn't itself the start of the data.
  ULONG ByteCount;
  ULONG ByteOffset;
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
typedef enum _MM_PAGE_PRIORITY { LowPagePriority, NormalPagePriority = 16, HighPagePriority = 32 } MM_PAGE_PRIORITY;
typedef enum _LOCK_OPERATION { IoReadAccess, IoWriteAccess, IoModifyAccess } LOCK_OPERATION;
#define MdlMappingNoExecute 0x40000000

typedef struct _FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  struct _DEVICE_OBJECT* DeviceObject;
  PVOID Vpb;
  PVOID FsContext;
  PVOID FsContext2;
  PVOID SectionObjectPointer;
  PVOID PrivateCacheMap;
  NTSTATUS FinalStatus;
  struct _FILE_OBJECT* RelatedFileObject;
  UNICODE_STRING FileName;
  ULONG Flags;
} FILE_OBJECT, *PFILE_OBJECT;

typedef enum _DEVICE_RELATION_TYPE {
  BusRelations,
  EjectionRelations,
  PowerRelations,
  RemovalRelations,
  TargetDeviceRelation,
  SingleBusRelations,
  TransportRelations
} DEVICE_RELATION_TYPE;

typedef struct _DEVICE_RELATIONS {
  // Objects is declared with one element but holds Count of them, so the block is allocated as the
  // offset of Objects plus Count pointers. With 8-byte pointers, three devices take 8 + 24 = 32
  // bytes. Each device listed carries a reference that the receiver drops.
  ULONG Count;
  struct _DEVICE_OBJECT* Objects[1];
} DEVICE_RELATIONS, *PDEVICE_RELATIONS;

typedef enum {
  BusQueryDeviceID = 0,
  BusQueryHardwareIDs = 1,
  BusQueryCompatibleIDs = 2,
  BusQueryInstanceID = 3,
  BusQueryDeviceSerialNumber = 4,
  BusQueryContainerID = 5
} BUS_QUERY_ID_TYPE;

typedef enum { DeviceTextDescription = 0, DeviceTextLocationInformation = 1 } DEVICE_TEXT_TYPE;

typedef enum _DEVICE_USAGE_NOTIFICATION_TYPE {
  DeviceUsageTypeUndefined,
  DeviceUsageTypePaging,
  DeviceUsageTypeHibernation,
  DeviceUsageTypeDumpFile
} DEVICE_USAGE_NOTIFICATION_TYPE;

typedef enum _SYSTEM_POWER_STATE {
  // The numbers run one ahead of the usual sleep state names: PowerSystemSleeping3 is 4. A larger
  // value means deeper sleep, so comparisons with < and > work between PowerSystemWorking and
  // PowerSystemShutdown.
  PowerSystemUnspecified = 0,
  PowerSystemWorking = 1,
  PowerSystemSleeping1 = 2,
  PowerSystemSleeping2 = 3,
  PowerSystemSleeping3 = 4,
  PowerSystemHibernate = 5,
  PowerSystemShutdown = 6,
  PowerSystemMaximum = 7
} SYSTEM_POWER_STATE, *PSYSTEM_POWER_STATE;

typedef enum _DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  // D0 is 1, not 0, since 0 stands for unspecified. A larger number means less power, so "new
  // state > current state" means powering down.
  PowerDeviceD0,
  PowerDeviceD1,
  PowerDeviceD2,
  PowerDeviceD3,
  PowerDeviceMaximum
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

typedef union _POWER_STATE {
  // Nothing in the union tells which member is valid; the POWER_STATE_TYPE that travels beside it
  // does. The value 4 is PowerSystemSleeping3 read one way and PowerDeviceD3 read the other.
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
} POWER_STATE, *PPOWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState } POWER_STATE_TYPE, *PPOWER_STATE_TYPE;

typedef enum {
  PowerActionNone = 0,
  PowerActionReserved,
  PowerActionSleep,
  PowerActionHibernate,
  PowerActionShutdown,
  PowerActionShutdownReset,
  PowerActionShutdownOff,
  PowerActionWarmEject
} POWER_ACTION, *PPOWER_ACTION;

typedef struct _POWER_SEQUENCE {
  ULONG SequenceD1;
  ULONG SequenceD2;
  ULONG SequenceD3;
} POWER_SEQUENCE, *PPOWER_SEQUENCE;

typedef struct _DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;
  ULONG DeviceD1 : 1;
  ULONG DeviceD2 : 1;
  ULONG LockSupported : 1;
  ULONG EjectSupported : 1;
  ULONG Removable : 1;
  ULONG DockDevice : 1;
  ULONG UniqueID : 1;
  ULONG SilentInstall : 1;
  ULONG RawDeviceOK : 1;
  ULONG SurpriseRemovalOK : 1;
  ULONG WakeFromD0 : 1;
  ULONG WakeFromD1 : 1;
  ULONG WakeFromD2 : 1;
  ULONG WakeFromD3 : 1;
  ULONG HardwareDisabled : 1;
  ULONG NonDynamic : 1;
  ULONG WarmEjectSupported : 1;
  ULONG NoDisplayInUI : 1;
  ULONG Reserved1 : 1;
  ULONG WakeFromInterrupt : 1;
  ULONG SecureDevice : 1;
  ULONG ChildOfVgaEnabledBridge : 1;
  ULONG DecodeIoOnBoot : 1;
  // Fills the bit-fields up to 32 bits: 23 single bits and these 9. A new flag has to take its bit
  // from here, or the structure outgrows the size asserted below.
  ULONG Reserved : 9;
  ULONG Address;
  ULONG UINumber;
  // Indexed by SYSTEM_POWER_STATE and giving the highest-powered device state allowed in it:
  // DeviceState[PowerSystemSleeping3] is element 4. Element 0 belongs to the unspecified state.
  DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
  SYSTEM_POWER_STATE SystemWake;
  DEVICE_POWER_STATE DeviceWake;
  ULONG D1Latency;
  ULONG D2Latency;
  ULONG D3Latency;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;
// The sum is 4 bytes of size and version, 4 of flags, 8 for Address and UINumber, 7 x 4 = 28 for
// DeviceState, 8 for the two wake states and 12 for the latencies. It relies on the enums being 4
// bytes wide.
static_assert(sizeof(DEVICE_CAPABILITIES) == 64, "DEVICE_CAPABILITIES is 64 bytes");

typedef struct _INTERFACE {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  VOID (*InterfaceReference)(PVOID Context);
  VOID (*InterfaceDereference)(PVOID Context);
} INTERFACE, *PINTERFACE;

typedef struct _CM_RESOURCE_LIST* PCM_RESOURCE_LIST;
typedef struct _IO_SECURITY_CONTEXT* PIO_SECURITY_CONTEXT;

typedef ULONG PNP_DEVICE_STATE, *PPNP_DEVICE_STATE;
#define PNP_DEVICE_DISABLED 0x00000001
#define PNP_DEVICE_DONT_DISPLAY_IN_UI 0x00000002
#define PNP_DEVICE_FAILED 0x00000004
#define PNP_DEVICE_REMOVED 0x00000008
#define PNP_DEVICE_RESOURCE_REQUIREMENTS_CHANGED 0x00000010
#define PNP_DEVICE_NOT_DISABLEABLE 0x00000020

typedef NTSTATUS IO_COMPLETION_ROUTINE(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp, PVOID Context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;
typedef VOID DRIVER_CANCEL(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;
typedef NTSTATUS DRIVER_DISPATCH(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef VOID DRIVER_STARTIO(struct _DEVICE_OBJECT* DeviceObject, struct _IRP* Irp);
typedef DRIVER_STARTIO* PDRIVER_STARTIO;
typedef VOID DRIVER_UNLOAD(struct _DRIVER_OBJECT* DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
typedef NTSTATUS DRIVER_ADD_DEVICE(struct _DRIVER_OBJECT* DriverObject, struct _DEVICE_OBJECT* PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef NTSTATUS DRIVER_INITIALIZE(struct _DRIVER_OBJECT* DriverObject, PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;

typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  // Only the member that matches the major and minor function is valid. The members overlay each
  // other, so writing one destroys the values of another.
  union {
    struct {
      PIO_SECURITY_CONTEXT SecurityContext;
      ULONG Options;
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      // With 8-byte pointers the two lengths lie under Others.Argument1, IoControlCode under
      // Argument2 and Type3InputBuffer under Argument3. An internal request can therefore carry
      // its block in Argument1 and keep its control code, but storing to Argument2 would overwrite
      // the code.
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      DEVICE_RELATION_TYPE Type;
    } QueryDeviceRelations;
    struct {
      const GUID* InterfaceType;
      USHORT Size;
      USHORT Version;
      PINTERFACE Interface;
      PVOID InterfaceSpecificData;
    } QueryInterface;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      BUS_QUERY_ID_TYPE IdType;
    } QueryId;
    struct {
      DEVICE_TEXT_TYPE DeviceTextType;
      LCID LocaleId;
    } QueryDeviceText;
    struct {
      BOOLEAN InPath;
      BOOLEAN Reserved[3];
      DEVICE_USAGE_NOTIFICATION_TYPE Type;
    } UsageNotification;
    struct {
      SYSTEM_POWER_STATE PowerState;
    } WaitWake;
    struct {
      PPOWER_SEQUENCE PowerSequence;
    } PowerSequence;
    struct {
      ULONG SystemContext;
      // Selects the valid member of State: SystemState for SystemPowerState, DeviceState for
      // DevicePowerState.
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      POWER_ACTION ShutdownType;
    } Power;
    struct {
      PCM_RESOURCE_LIST AllocatedResources;
      PCM_RESOURCE_LIST AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      // Holds the device object the WMI request is meant for. A driver compares it with its own
      // and passes the request down when it differs.
      ULONG_PTR ProviderId;
      PVOID DataPath;
      ULONG BufferSize;
      PVOID Buffer;
    } WMI;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  struct _DEVICE_OBJECT* DeviceObject;
  struct _FILE_OBJECT* FileObject;
  // Belongs to the driver above the one that owns this location: IoSetCompletionRoutine writes it
  // into the next lower location. This and Context stay last because
  // IoCopyCurrentIrpStackLocationToNext copies only what precedes them.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    struct _IRP* MasterIrp;
    LONG IrpCount;
    PVOID SystemBuffer;
  } AssociatedIrp;
  LIST_ENTRY ThreadListEntry;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  // Tells a completion routine that a lower driver marked the IRP pending. A routine that lets
  // completion continue then calls IoMarkIrpPending, so that the mark reaches the drivers above.
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;
  // Set by IoCancelIrp before it takes the cancel routine. A driver that queues an IRP therefore
  // installs its routine first and tests this afterwards; in the other order a cancellation in
  // between would be missed.
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  CCHAR ApcEnvironment;
  UCHAR AllocationFlags;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  union {
    struct {
      PVOID UserApcRoutine;
      PVOID UserApcContext;
    } AsynchronousParameters;
    LARGE_INTEGER AllocationSize;
  } Overlay;
  PDRIVER_CANCEL CancelRoutine;  // exchanged atomically (IoSetCancelRoutine)
  PVOID UserBuffer;
  union {
    struct {
      // Free for the driver that currently holds the IRP, as is ListEntry for queueing. Both may
      // be overwritten once the IRP is passed down or completed.
      PVOID DriverContext[4];
      PETHREAD Thread;
      PCHAR AuxiliaryBuffer;
      struct {
        LIST_ENTRY ListEntry;
        // Moves together with Irp->CurrentLocation. The stack location helpers change both;
        // changing one alone would leave the index and the pointer naming different locations.
        struct _IO_STACK_LOCATION* CurrentStackLocation;
      };
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
    PVOID CompletionKey;
  } Tail;
} IRP, *PIRP;

typedef struct _DEVOBJ_EXTENSION* PDEVOBJ_EXTENSION;

typedef struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  struct _DRIVER_OBJECT* DriverObject;
  struct _DEVICE_OBJECT* NextDevice;
  struct _DEVICE_OBJECT* AttachedDevice;
  struct _IRP* CurrentIrp;
  PVOID Timer;
  ULONG Flags;
  ULONG Characteristics;
  PVOID Vpb;
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  // The number of stack locations an IRP sent to this device needs. It is the value to pass to
  // IoAllocateIrp, taken from the device the IRP goes to.
  CCHAR StackSize;
  ULONG AlignmentRequirement;
  PDEVOBJ_EXTENSION DeviceObjectExtension;  // the stand-in's record of the device
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _DRIVER_EXTENSION {
  struct _DRIVER_OBJECT* DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
  ULONG Count;
  UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

typedef struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  ULONG Flags;
  PVOID DriverStart;
  ULONG DriverSize;
  PVOID DriverSection;  // the stand-in's record of the driver
  PDRIVER_EXTENSION DriverExtension;
  UNICODE_STRING DriverName;
  PUNICODE_STRING HardwareDatabase;
  PVOID FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_STARTIO DriverStartIo;
  PDRIVER_UNLOAD DriverUnload;
  // Indexed by the IRP_MJ codes. A filter fills every entry, with a pass-through routine for those
  // it doesn't handle, since otherwise the drivers below wouldn't see these requests.
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT, *PDRIVER_OBJECT;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject);
VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
// Returns the device that was on top of the stack before, which may be a filter above
// TargetDevice. Requests go down to the returned device, not to TargetDevice, and null means that
// the attachment failed.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice);
// Takes the lower device that IoAttachDeviceToDeviceStack returned, not the driver's own device.
// On removal it comes before IoDeleteDevice.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice);
// The device returned carries a reference that the caller gives up with ObDereferenceObject.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject);
NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                         ULONG DriverObjectExtensionSize, PVOID* DriverObjectExtension);
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress);

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
VOID IoFreeIrp(PIRP Irp);
VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus);
// InternalDeviceIoControl chooses between IRP_MJ_INTERNAL_DEVICE_CONTROL and
// IRP_MJ_DEVICE_CONTROL. The I/O manager frees the IRP on completion, so the caller must not call
// IoFreeIrp. If IoCallDriver returns STATUS_PENDING, the caller waits on Event before leaving,
// because the event and the status block are often on its stack. The final status is then in the
// status block.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock);
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// After this call the IRP no longer belongs to the driver and may already be freed. IoStatus must
// be filled in before it, and any value needed afterwards has to be saved first. Spin locks should
// be released beforehand, as completion routines run inside the call.
VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
#define IoCallDriver(a, b) IofCallDriver(a, b)
#define IoCompleteRequest(a, b) IofCompleteRequest(a, b)
BOOLEAN IoCancelIrp(PIRP Irp);

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) { return Irp->Tail.Overlay.CurrentStackLocation; }
// Locations are used from the top of the array downwards, so the next lower driver's is one below.
// The lowest driver has no next location and must not call this.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) { return Irp->Tail.Overlay.CurrentStackLocation - 1; }
// Steps back up by one, so that the step down made when the IRP is passed on lands on the same
// location again: from 2 to 3 and back to 2. The lower driver then sees this driver's parameters
// without a copy. It can't be combined with IoSetCompletionRoutine, whose "next" location would
// then be this driver's own and hold the routine of the driver above.
inline VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
  Irp->CurrentLocation++;
  Irp->Tail.Overlay.CurrentStackLocation++;
}
// The opposite of a skip. The creator of an IRP uses it to give itself a location of its own,
// which needs one more than the target's StackSize.
inline VOID IoSetNextIrpStackLocation(PIRP Irp) {
  Irp->CurrentLocation--;
  Irp->Tail.Overlay.CurrentStackLocation--;
}
inline VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  // Stops before CompletionRoutine and Context. If these were copied, the routine of the driver
  // above would be called once more, for a location that isn't its own. The parameters,
  // DeviceObject and FileObject come earlier in the structure and are copied.
  std::memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  // Clears the pending mark and the invoke flags copied from this driver's location.
  // IoSetCompletionRoutine must therefore come after the copy; called before it, its flags would
  // be lost and the routine wouldn't run.
  next->Control = 0;
}
inline VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                                   BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  next->CompletionRoutine = CompletionRoutine;
  next->Context = Context;
  // Starts from zero so that flags from an earlier use of the location don't remain. Success and
  // error without cancel give 0x40 | 0x80 = 0xC0; all three give 0xE0.
  next->Control = 0;
  if (InvokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (InvokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (InvokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
// Must happen while the driver still owns the IRP, that is, before it is queued or passed on, as
// another thread could complete it at once. A dispatch routine that marks the IRP has to return
// STATUS_PENDING, and one that returns its own STATUS_PENDING has to mark it.
inline VOID IoMarkIrpPending(PIRP Irp) { IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED; }
// The exchange settles the race between completing and cancelling. A driver about to complete a
// queued IRP sets null: if the old routine comes back, cancellation can no longer run and the
// driver may complete the IRP; if null comes back, the cancel routine has been taken and will
// complete it.
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL NewCancelRoutine) {
  return __atomic_exchange_n(&Irp->CancelRoutine, NewCancelRoutine, __ATOMIC_SEQ_CST);
}

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp);
VOID IoFreeMdl(PMDL Mdl);
VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
// Reports failure by raising a status, not through a return value, so the call belongs in a try
// block that catches KERNEL_RAISED_STATUS. Each successful lock is undone by MmUnlockPages before
// IoFreeMdl.
VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation);
VOID MmUnlockPages(PMDL MemoryDescriptorList);
// Can return null when the pages can't be mapped, so the result is checked before use.
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);
inline ULONG MmGetMdlByteCount(PMDL Mdl) { return Mdl->ByteCount; }
inline PVOID MmGetMdlVirtualAddress(PMDL Mdl) {
  // With StartVa 0x5000 and ByteOffset 0x123 the result is 0x5123. It is an address in the context
  // of the buffer's owner; to reach the data from any thread use MmGetSystemAddressForMdlSafe.
  return static_cast<PVOID>(static_cast<PCHAR>(Mdl->StartVa) + Mdl->ByteOffset);
}

// ---------------------------------------------------------------------------------------------
// Remove locks

typedef struct _IO_REMOVE_LOCK_COMMON_BLOCK {
  BOOLEAN Removed;
  BOOLEAN Reserved[3];
  // Counts the outstanding acquisitions; the wait at removal ends on RemoveEvent once they are all
  // released.
  LONG IoCount;
  KEVENT RemoveEvent;
} IO_REMOVE_LOCK_COMMON_BLOCK;

typedef struct _IO_REMOVE_LOCK {
  IO_REMOVE_LOCK_COMMON_BLOCK Common;
  ULONG Tag;  // the stand-in tracks each acquisition by its tag, like the checked build
  ULONG MaxLockedMinutes;
  ULONG HighWatermark;
} IO_REMOVE_LOCK, *PIO_REMOVE_LOCK;

VOID IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes, ULONG HighWatermark,
                              ULONG RemlockSize);
// Refuses new holders once removal has started, so the status has to be checked, and only a
// successful call is paired with a release. The release must pass the same Tag, usually the IRP.
NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, PCSTR File, ULONG Line, ULONG RemlockSize);
VOID IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize);
// Gives up the caller's own acquisition, blocks further ones and waits for the rest. The remove
// handler must therefore hold the lock when it calls this, and can detach and delete the device
// afterwards. A request that is still queued would keep it waiting, so queues are emptied first.
VOID IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG RemlockSize);
#define IoInitializeRemoveLock(Lock, Tag, Maxmin, HighWater) \
  IoInitializeRemoveLockEx(Lock, Tag, Maxmin, HighWater, sizeof(IO_REMOVE_LOCK))
// Records the file and line of the call, which is why this is a macro: a wrapper function would
// report its own position every time.
#define IoAcquireRemoveLock(RemoveLock, Tag) \
  IoAcquireRemoveLockEx(RemoveLock, Tag, __FILE__, __LINE__, sizeof(IO_REMOVE_LOCK))
#define IoReleaseRemoveLock(RemoveLock, Tag) IoReleaseRemoveLockEx(RemoveLock, Tag, sizeof(IO_REMOVE_LOCK))
#define IoReleaseRemoveLockAndWait(RemoveLock, Tag) \
  IoReleaseRemoveLockAndWaitEx(RemoveLock, Tag, sizeof(IO_REMOVE_LOCK))

// ---------------------------------------------------------------------------------------------
// Work items

typedef struct _IO_WORKITEM* PIO_WORKITEM;
typedef VOID IO_WORKITEM_ROUTINE(PDEVICE_OBJECT DeviceObject, PVOID Context);
typedef IO_WORKITEM_ROUTINE* PIO_WORKITEM_ROUTINE;
typedef enum _WORK_QUEUE_TYPE { CriticalWorkQueue, DelayedWorkQueue, HyperCriticalWorkQueue } WORK_QUEUE_TYPE;

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject);
VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem);
// Runs the routine later on a system thread at PASSIVE_LEVEL, which is the way for code at
// DISPATCH_LEVEL to get work done that waits or touches the registry. An item must not be queued
// again before its routine has started, nor freed while it is still queued.
VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context);

// ---------------------------------------------------------------------------------------------
// Power manager

typedef VOID REQUEST_POWER_COMPLETE(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                    PVOID Context, PIO_STATUS_BLOCK IoStatus);
typedef REQUEST_POWER_COMPLETE* PREQUEST_POWER_COMPLETE;

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Signals that the driver is ready for its next power IRP. It is called while the current stack
// location is still the driver's own, so before IoSkipCurrentIrpStackLocation or completion.
VOID PoStartNextPowerIrp(PIRP Irp);
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State);
// Normally returns STATUS_PENDING, with the outcome delivered to CompletionFunction. Waiting for
// that callback inside the handling of another power IRP can deadlock.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp);
BOOLEAN IoIsWdmVersionAvailable(UCHAR MajorVersion, UCHAR MinorVersion);

// ---------------------------------------------------------------------------------------------
// Device interfaces

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

// ---------------------------------------------------------------------------------------------
// Registry

#ifndef KEY_QUERY_VALUE
#define KEY_QUERY_VALUE 0x0001u
// The whole block hangs on KEY_QUERY_VALUE alone, so a header that defines that name first is
// expected to supply the others too.
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
// The low bits combine the rights above: 0x01 | 0x08 | 0x10 = 0x19 for reading and 0x02 | 0x04 =
// 0x06 for KEY_WRITE. Asking for KEY_READ when nothing is written avoids needless refusals.
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE 0x00020019u
#define KEY_ALL_ACCESS 0x000F003Fu
#endif
#ifndef REG_NONE
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_MULTI_SZ 7u
#define REG_OPTION_NON_VOLATILE 0x0000u
#define REG_OPTION_VOLATILE 0x0001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u
#endif

#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2
#define PLUGPLAY_REGKEY_CURRENT_HWPROFILE 4

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DeviceRegKey);

typedef enum _KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation,
  KeyValueFullInformation,
  KeyValuePartialInformation
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  // The data starts at offset 12 and runs for DataLength bytes. A REG_DWORD therefore needs 12 + 4
  // = 16 bytes; longer values need a larger buffer than sizeof gives. Check Type and DataLength
  // before reading, as the registry may hold another type under the name.
  UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

typedef struct _KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  // Counted from the start of the structure, not from the end of Name.
  ULONG DataOffset;
  ULONG DataLength;
  ULONG NameLength;
  WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

typedef struct _KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  // In bytes, and the name that follows has no terminating NUL.
  ULONG NameLength;
  WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
// If the buffer is too small, ResultLength tells the size needed, so callers can ask once,
// allocate and ask again. The value may change between the two calls, so the second status needs
// checking as well.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength);
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize);
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);
NTSTATUS ZwFlushKey(HANDLE KeyHandle);

#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_SERVICES 1
#define RTL_REGISTRY_CONTROL 2
#define RTL_REGISTRY_WINDOWS_NT 3
#define RTL_REGISTRY_DEVICEMAP 4
#define RTL_REGISTRY_USER 5
// A bound for the values above, not a place in the registry. The two constants after it are flags
// in the top bits, to be combined with a base value.
#define RTL_REGISTRY_MAXIMUM 6
#define RTL_REGISTRY_HANDLE 0x40000000
#define RTL_REGISTRY_OPTIONAL 0x80000000

#define RTL_QUERY_REGISTRY_SUBKEY 0x00000001
#define RTL_QUERY_REGISTRY_TOPKEY 0x00000002
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004
#define RTL_QUERY_REGISTRY_NOVALUE 0x00000008
#define RTL_QUERY_REGISTRY_NOEXPAND 0x00000010
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020
#define RTL_QUERY_REGISTRY_DELETE 0x00000040
#define RTL_QUERY_REGISTRY_TYPECHECK 0x00000100
// The expected type sits in the top byte of DefaultType: REG_DWORD << 24 is 0x04000000. Together
// with RTL_QUERY_REGISTRY_DIRECT it keeps a value of another type from being written into a
// variable that is too small for it.
#define RTL_QUERY_REGISTRY_TYPECHECK_SHIFT 24

typedef NTSTATUS RTL_QUERY_REGISTRY_ROUTINE(PWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength,
                                            PVOID Context, PVOID EntryContext);
typedef RTL_QUERY_REGISTRY_ROUTINE* PRTL_QUERY_REGISTRY_ROUTINE;

typedef struct _RTL_QUERY_REGISTRY_TABLE {
  // The table has no count: it ends at an entry whose QueryRoutine and Name are both null, so a
  // zeroed last element is required. With RTL_QUERY_REGISTRY_DIRECT the routine is null and
  // EntryContext points to the variable that receives the value.
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment);
NTSTATUS RtlQueryRegistryValuesEx(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                  PVOID Context, PVOID Environment);
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength);
// Returns null for a routine that doesn't exist, which lets a driver test for an optional one
// before calling it through a cast pointer.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING SystemRoutineName);

// ---------------------------------------------------------------------------------------------
// WMI registration

#define WMIREG_ACTION_REGISTER 1
#define WMIREG_ACTION_DEREGISTER 2
#define WMIREG_ACTION_REREGISTER 3
#define WMIREG_ACTION_UPDATE_GUIDS 4
#define WMIREG_FLAG_INSTANCE_LIST 0x00000004
#define WMIREG_FLAG_INSTANCE_BASENAME 0x00000008
#define WMIREG_FLAG_INSTANCE_PDO 0x00000020
#define WMIREG_FLAG_EXPENSIVE 0x00000001
#define WMIREG_FLAG_EVENT_ONLY_GUID 0x00000040
#define WMI_GUIDTYPE_DATA 2

// Registration makes the system send IRP_MJ_SYSTEM_CONTROL requests to the device, so that handler
// must be ready first. Deregister before the device is deleted.
NTSTATUS IoWMIRegistrationControl(PDEVICE_OBJECT DeviceObject, ULONG Action);

// ---------------------------------------------------------------------------------------------
// Port I/O (the speaker's timer and gate ports reach a speaker model)

UCHAR READ_PORT_UCHAR(PUCHAR Port);
VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value);
