// The framework's collections: arrays of pointers, objects and strings, and the pointer list.
// They are not synchronised (their owners hold a lock). An index outside the collection, a null
// or foreign POSITION, or taking from an empty list is a programming error: the verifier stops
// and the operation does nothing (reads give a zero value).
#pragma once

#include <afx.h>

#include <utility>
#include <vector>

namespace platform::afx {

// Reports a bad index or count on an array (the class name comes from its run-time class).
void ArrayFault(const CObject* pArray, const char* lpszOperation, INT_PTR nIndex, INT_PTR nSize);

// What the three arrays share: an ordered, growable array of TYPE passed as ARG_TYPE.
template <class TYPE, class ARG_TYPE>
class CArrayCore : public CObject {
 public:
  INT_PTR GetSize() const { return static_cast<INT_PTR>(m_data.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  BOOL IsEmpty() const { return m_data.empty(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }

  // New elements are zero (empty); nGrowBy is only a hint.
  void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1) {
    (void)nGrowBy;
    if (nNewSize < 0) return ArrayFault(this, "SetSize", nNewSize, GetSize());
    m_data.resize(static_cast<size_t>(nNewSize));
  }
  void FreeExtra() { m_data.shrink_to_fit(); }
  void RemoveAll() { m_data.clear(); }

  const TYPE& GetAt(INT_PTR nIndex) const {
    if (!InRange("GetAt", nIndex)) return Fault();
    return m_data[static_cast<size_t>(nIndex)];
  }
  void SetAt(INT_PTR nIndex, ARG_TYPE newElement) {
    if (InRange("SetAt", nIndex)) m_data[static_cast<size_t>(nIndex)] = newElement;
  }
  TYPE& ElementAt(INT_PTR nIndex) {
    if (!InRange("ElementAt", nIndex)) return Fault();
    return m_data[static_cast<size_t>(nIndex)];
  }
  const TYPE& operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
  TYPE& operator[](INT_PTR nIndex) { return ElementAt(nIndex); }
  const TYPE* GetData() const { return m_data.data(); }
  TYPE* GetData() { return m_data.data(); }

  // Grows the array (with zero elements) when nIndex is at or past the end.
  void SetAtGrow(INT_PTR nIndex, ARG_TYPE newElement) {
    if (nIndex < 0) return ArrayFault(this, "SetAtGrow", nIndex, GetSize());
    TYPE value(newElement);  // newElement may be one of ours, moved by the resize
    if (nIndex >= GetSize()) m_data.resize(static_cast<size_t>(nIndex) + 1);
    m_data[static_cast<size_t>(nIndex)] = std::move(value);
  }
  INT_PTR Add(ARG_TYPE newElement) {
    m_data.push_back(newElement);
    return GetSize() - 1;
  }
  // Returns the index of the first appended element.
  INT_PTR Append(const CArrayCore& src) {
    const INT_PTR nOldSize = GetSize();
    const std::vector<TYPE> copy(src.m_data);  // src may be this array
    m_data.insert(m_data.end(), copy.begin(), copy.end());
    return nOldSize;
  }
  void Copy(const CArrayCore& src) {
    if (&src != this) m_data = src.m_data;
  }

  // Inserting past the end first grows the array to nIndex.
  void InsertAt(INT_PTR nIndex, ARG_TYPE newElement, INT_PTR nCount = 1) {
    if (nIndex < 0 || nCount <= 0) return ArrayFault(this, "InsertAt", nIndex, GetSize());
    TYPE value(newElement);
    if (nIndex > GetSize()) m_data.resize(static_cast<size_t>(nIndex));
    m_data.insert(m_data.begin() + nIndex, static_cast<size_t>(nCount), value);
  }
  void InsertAt(INT_PTR nStartIndex, const CArrayCore* pNewArray) {
    if (pNewArray == nullptr || nStartIndex < 0) {
      return ArrayFault(this, "InsertAt", nStartIndex, GetSize());
    }
    const std::vector<TYPE> copy(pNewArray->m_data);
    if (nStartIndex > GetSize()) m_data.resize(static_cast<size_t>(nStartIndex));
    m_data.insert(m_data.begin() + nStartIndex, copy.begin(), copy.end());
  }
  void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1) {
    if (nIndex < 0 || nIndex >= GetSize() || nCount < 0 || nCount > GetSize() - nIndex) {
      return ArrayFault(this, "RemoveAt", nIndex, GetSize());
    }
    m_data.erase(m_data.begin() + nIndex, m_data.begin() + nIndex + nCount);
  }

 protected:
  CArrayCore() = default;

 private:
  bool InRange(const char* lpszOperation, INT_PTR nIndex) const {
    if (nIndex >= 0 && nIndex < GetSize()) return true;
    ArrayFault(this, lpszOperation, nIndex, GetSize());
    return false;
  }
  // A zero element that stands in for a missing one after a verifier stop.
  TYPE& Fault() const {
    m_fault = TYPE();
    return m_fault;
  }

  std::vector<TYPE> m_data;
  mutable TYPE m_fault{};
};

}  // namespace platform::afx

class CPtrArray : public platform::afx::CArrayCore<void*, void*> {
  DECLARE_DYNAMIC(CPtrArray)
 public:
  CPtrArray() = default;
};

class CObArray : public platform::afx::CArrayCore<CObject*, CObject*> {
  DECLARE_DYNAMIC(CObArray)
 public:
  CObArray() = default;
};

class CStringArray : public platform::afx::CArrayCore<CString, const CString&> {
  DECLARE_DYNAMIC(CStringArray)
 public:
  CStringArray() = default;
};

// A doubly linked list of pointers. Nodes are allocated one by one (nBlockSize is kept as the
// growth hint), so a POSITION stays valid until its own element is removed.
class CPtrList : public CObject {
  DECLARE_DYNAMIC(CPtrList)
 public:
  explicit CPtrList(INT_PTR nBlockSize = 10);
  ~CPtrList() override;

  INT_PTR GetCount() const { return m_nCount; }
  INT_PTR GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }

  void*& GetHead();
  void* GetHead() const;
  void*& GetTail();
  void* GetTail() const;
  void* RemoveHead();
  void* RemoveTail();

  POSITION AddHead(void* newElement);
  POSITION AddTail(void* newElement);
  void AddHead(CPtrList* pNewList);  // keeps the new list's order, before ours
  void AddTail(CPtrList* pNewList);
  void RemoveAll();

  POSITION GetHeadPosition() const;
  POSITION GetTailPosition() const;
  // Return the element at rPosition and move rPosition on (NULL after the last).
  void*& GetNext(POSITION& rPosition);
  void* GetNext(POSITION& rPosition) const;
  void*& GetPrev(POSITION& rPosition);
  void* GetPrev(POSITION& rPosition) const;

  void*& GetAt(POSITION position);
  void* GetAt(POSITION position) const;
  void SetAt(POSITION pos, void* newElement);
  void RemoveAt(POSITION position);

  // A NULL position inserts at the head (InsertBefore) or the tail (InsertAfter).
  POSITION InsertBefore(POSITION position, void* newElement);
  POSITION InsertAfter(POSITION position, void* newElement);

  // The first element equal to searchValue after startAfter (NULL: from the head), or NULL.
  POSITION Find(void* searchValue, POSITION startAfter = NULL) const;
  // The nIndex-th element (0 is the head), or NULL when there is none.
  POSITION FindIndex(INT_PTR nIndex) const;

 private:
  struct CNode {
    CNode* pNext;
    CNode* pPrev;
    void* data;
    const CPtrList* pOwner;  // recognises a POSITION of another list
  };

  CNode* NewNode(CNode* pPrev, CNode* pNext, void* data);
  void FreeNode(CNode* pNode);
  CNode* Node(POSITION position, const char* lpszOperation) const;
  void* Empty(const char* lpszOperation) const;
  void*& FaultSlot();

  CNode* m_pNodeHead = nullptr;
  CNode* m_pNodeTail = nullptr;
  INT_PTR m_nCount = 0;
  [[maybe_unused]] INT_PTR m_nBlockSize;
  void* m_pFault = nullptr;
};
