// The run-time classes of the collections, their bounds faults, and the pointer list.
#include <afxcoll.h>

#include <string>

#include "platform/base/Fatal.h"

// Reports misuse of the collections through VerifierStop and implements CPtrList, a doubly linked
// list of untyped pointers. A POSITION is the address of a node, and the node records its owning
// list, which Node checks before a position is used. NewNode and FreeNode keep the count, while
// their callers link and unlink the neighbours. After a reported fault the methods still return
// something harmless: null, or a reference to a spare slot. The list owns its nodes but not what
// the stored pointers refer to.
IMPLEMENT_DYNAMIC(CPtrArray, CObject)
IMPLEMENT_DYNAMIC(CObArray, CObject)
IMPLEMENT_DYNAMIC(CStringArray, CObject)
IMPLEMENT_DYNAMIC(CPtrList, CObject)

namespace platform::afx {

// Names the object's run-time class, so a CStringArray asked for index 5 of 3 in "GetAt" reports
// "CStringArray::GetAt: index 5 out of range (size 3)".
void ArrayFault(const CObject* pArray, const char* lpszOperation, INT_PTR nIndex, INT_PTR nSize) {
  VerifierStop(std::string(pArray->GetRuntimeClass()->m_lpszClassName) + "::" + lpszOperation +
               ": index " + std::to_string(nIndex) + " out of range (size " +
               std::to_string(nSize) + ")");
}

}  // namespace platform::afx

// The block size is checked and stored but does not affect allocation: NewNode allocates nodes one
// at a time.
CPtrList::CPtrList(INT_PTR nBlockSize) : m_nBlockSize(nBlockSize) {
  if (nBlockSize <= 0) {
    platform::VerifierStop("CPtrList: block size " + std::to_string(nBlockSize) +
                           " is not positive");
    m_nBlockSize = 10;
  }
}

CPtrList::~CPtrList() { RemoveAll(); }

// Sets only the new node's own links. The caller must still point the neighbours, or the head and
// tail, at it.
CPtrList::CNode* CPtrList::NewNode(CNode* pPrev, CNode* pNext, void* data) {
  CNode* pNode = new CNode{pNext, pPrev, data, this};
  ++m_nCount;
  return pNode;
}

// The node must be unlinked already, or its links read beforehand, because nothing here repairs
// the chain.
void CPtrList::FreeNode(CNode* pNode) {
  pNode->pOwner = nullptr;
  delete pNode;
  --m_nCount;
}

// Turns a position into its node, or reports the fault under the operation's name and returns
// null. Callers must test for null, since execution continues if the stop returns.
CPtrList::CNode* CPtrList::Node(POSITION position, const char* lpszOperation) const {
  CNode* pNode = reinterpret_cast<CNode*>(position);
  if (pNode == nullptr) {
    platform::VerifierStop(std::string("CPtrList::") + lpszOperation + ": NULL position");
    return nullptr;
  }
  if (pNode->pOwner != this) {
    platform::VerifierStop(std::string("CPtrList::") + lpszOperation +
                           ": position does not belong to this list");
    return nullptr;
  }
  return pNode;
}

void* CPtrList::Empty(const char* lpszOperation) const {
  platform::VerifierStop(std::string("CPtrList::") + lpszOperation + ": the list is empty");
  return nullptr;
}

// Gives the reference-returning methods something to refer to after a fault. It is cleared on each
// use, so a value written through an earlier faulty reference is not read back.
void*& CPtrList::FaultSlot() {
  m_pFault = nullptr;
  return m_pFault;
}

void*& CPtrList::GetHead() {
  if (m_pNodeHead == nullptr) {
    Empty("GetHead");
    return FaultSlot();
  }
  return m_pNodeHead->data;
}

void* CPtrList::GetHead() const {
  return m_pNodeHead != nullptr ? m_pNodeHead->data : Empty("GetHead");
}

void*& CPtrList::GetTail() {
  if (m_pNodeTail == nullptr) {
    Empty("GetTail");
    return FaultSlot();
  }
  return m_pNodeTail->data;
}

void* CPtrList::GetTail() const {
  return m_pNodeTail != nullptr ? m_pNodeTail->data : Empty("GetTail");
}

void* CPtrList::RemoveHead() {
  if (m_pNodeHead == nullptr) return Empty("RemoveHead");
  void* data = m_pNodeHead->data;
  // RemoveAt frees the node, which is why the data was copied out first.
  RemoveAt(reinterpret_cast<POSITION>(m_pNodeHead));
  return data;
}

void* CPtrList::RemoveTail() {
  if (m_pNodeTail == nullptr) return Empty("RemoveTail");
  void* data = m_pNodeTail->data;
  RemoveAt(reinterpret_cast<POSITION>(m_pNodeTail));
  return data;
}

POSITION CPtrList::AddHead(void* newElement) {
  CNode* pNode = NewNode(nullptr, m_pNodeHead, newElement);
  if (m_pNodeHead != nullptr) {
    m_pNodeHead->pPrev = pNode;
  } else {
    // The list was empty, so the new node is the tail as well as the head.
    m_pNodeTail = pNode;
  }
  m_pNodeHead = pNode;
  return reinterpret_cast<POSITION>(pNode);
}

POSITION CPtrList::AddTail(void* newElement) {
  CNode* pNode = NewNode(m_pNodeTail, nullptr, newElement);
  if (m_pNodeTail != nullptr) {
    m_pNodeTail->pNext = pNode;
  } else {
    m_pNodeHead = pNode;
  }
  m_pNodeTail = pNode;
  return reinterpret_cast<POSITION>(pNode);
}

// Both walk a fixed number of elements, so adding a list to itself doubles it.
void CPtrList::AddHead(CPtrList* pNewList) {
  if (pNewList == nullptr) return;
  // Goes from the other list's tail backwards so that its order survives: putting [A, B] in front
  // of [C] adds B, then A, and gives [A, B, C].
  CNode* pNode = pNewList->m_pNodeTail;
  for (INT_PTR n = pNewList->m_nCount; n > 0; --n, pNode = pNode->pPrev) AddHead(pNode->data);
}

void CPtrList::AddTail(CPtrList* pNewList) {
  if (pNewList == nullptr) return;
  CNode* pNode = pNewList->m_pNodeHead;
  // The count is read once at the start. With the list added to itself, a walk to the end would
  // chase the nodes it is appending and never finish.
  for (INT_PTR n = pNewList->m_nCount; n > 0; --n, pNode = pNode->pNext) AddTail(pNode->data);
}

void CPtrList::RemoveAll() {
  while (m_pNodeHead != nullptr) {
    // The successor must be read before the node is freed.
    CNode* pNext = m_pNodeHead->pNext;
    FreeNode(m_pNodeHead);
    m_pNodeHead = pNext;
  }
  m_pNodeTail = nullptr;
}

POSITION CPtrList::GetHeadPosition() const { return reinterpret_cast<POSITION>(m_pNodeHead); }
POSITION CPtrList::GetTailPosition() const { return reinterpret_cast<POSITION>(m_pNodeTail); }

void*& CPtrList::GetNext(POSITION& rPosition) {
  CNode* pNode = Node(rPosition, "GetNext");
  if (pNode == nullptr) {
    rPosition = nullptr;  // ends the caller's loop
    return FaultSlot();
  }
  // Advances before returning, so the caller may remove the element just returned and carry on
  // with rPosition. After the last element rPosition becomes null.
  rPosition = reinterpret_cast<POSITION>(pNode->pNext);
  return pNode->data;
}

void* CPtrList::GetNext(POSITION& rPosition) const {
  return const_cast<CPtrList*>(this)->GetNext(rPosition);
}

void*& CPtrList::GetPrev(POSITION& rPosition) {
  CNode* pNode = Node(rPosition, "GetPrev");
  if (pNode == nullptr) {
    rPosition = nullptr;
    return FaultSlot();
  }
  rPosition = reinterpret_cast<POSITION>(pNode->pPrev);
  return pNode->data;
}

void* CPtrList::GetPrev(POSITION& rPosition) const {
  return const_cast<CPtrList*>(this)->GetPrev(rPosition);
}

void*& CPtrList::GetAt(POSITION position) {
  CNode* pNode = Node(position, "GetAt");
  return pNode != nullptr ? pNode->data : FaultSlot();
}

void* CPtrList::GetAt(POSITION position) const {
  CNode* pNode = Node(position, "GetAt");
  return pNode != nullptr ? pNode->data : nullptr;
}

void CPtrList::SetAt(POSITION pos, void* newElement) {
  if (CNode* pNode = Node(pos, "SetAt")) pNode->data = newElement;
}

// Closes the gap from both sides before freeing the node; at an end of the list the head or tail
// pointer takes the neighbour's place. The position is invalid afterwards.
void CPtrList::RemoveAt(POSITION position) {
  CNode* pNode = Node(position, "RemoveAt");
  if (pNode == nullptr) return;
  (pNode->pPrev != nullptr ? pNode->pPrev->pNext : m_pNodeHead) = pNode->pNext;
  (pNode->pNext != nullptr ? pNode->pNext->pPrev : m_pNodeTail) = pNode->pPrev;
  FreeNode(pNode);
}

POSITION CPtrList::InsertBefore(POSITION position, void* newElement) {
  // A null position is not a fault here: the element goes to the front, and in InsertAfter to the
  // back.
  if (position == nullptr) return AddHead(newElement);
  CNode* pOld = Node(position, "InsertBefore");
  if (pOld == nullptr) return nullptr;
  CNode* pNode = NewNode(pOld->pPrev, pOld, newElement);
  (pOld->pPrev != nullptr ? pOld->pPrev->pNext : m_pNodeHead) = pNode;
  // Must follow the line above, which still needs the old predecessor to reach its forward link.
  pOld->pPrev = pNode;
  return reinterpret_cast<POSITION>(pNode);
}

POSITION CPtrList::InsertAfter(POSITION position, void* newElement) {
  if (position == nullptr) return AddTail(newElement);
  CNode* pOld = Node(position, "InsertAfter");
  if (pOld == nullptr) return nullptr;
  CNode* pNode = NewNode(pOld, pOld->pNext, newElement);
  (pOld->pNext != nullptr ? pOld->pNext->pPrev : m_pNodeTail) = pNode;
  pOld->pNext = pNode;
  return reinterpret_cast<POSITION>(pNode);
}

// Compares the pointers themselves, not what they point to. The search begins behind startAfter,
// so passing in the last result finds the next match.
POSITION CPtrList::Find(void* searchValue, POSITION startAfter) const {
  CNode* pNode = m_pNodeHead;
  if (startAfter != nullptr) {
    CNode* pStart = Node(startAfter, "Find");
    if (pStart == nullptr) return nullptr;
    pNode = pStart->pNext;
  }
  for (; pNode != nullptr; pNode = pNode->pNext) {
    if (pNode->data == searchValue) return reinterpret_cast<POSITION>(pNode);
  }
  return nullptr;
}

POSITION CPtrList::FindIndex(INT_PTR nIndex) const {
  // An index out of range quietly gives null, unlike a bad position, which is reported.
  if (nIndex < 0 || nIndex >= m_nCount) return nullptr;
  CNode* pNode = m_pNodeHead;
  while (nIndex-- > 0) pNode = pNode->pNext;
  return reinterpret_cast<POSITION>(pNode);
}
