// Intrusive doubly linked lists of records that hold their own ptNext and
// ptPrev links: head-and-tail lists (block caches: used and free lists, oldest
// at the head) and head-only chains (hash buckets, newest at the head). The
// records keep their stored layouts; only the link code is shared.
#pragma once

// ---- lists with a head and a tail ---------------------------------------------

template <class T>
inline void KoListAppend(T *&ptHead, T *&ptTail, T *ptItem) {
  ptItem->ptNext = nullptr;
  ptItem->ptPrev = ptTail;
  if (ptTail)
    ptTail->ptNext = ptItem;
  else
    ptHead = ptItem;
  ptTail = ptItem;
}

// ---- chains with a head only ----------------------------------------------------

template <class T>
inline void KoChainPush(T *&ptHead, T *ptItem) {
  ptItem->ptPrev = nullptr;
  ptItem->ptNext = ptHead;
  if (ptHead)
    ptHead->ptPrev = ptItem;
  ptHead = ptItem;
}

template <class T>
inline void KoChainUnlink(T *&ptHead, T *ptItem) {
  if (ptItem->ptPrev)
    ptItem->ptPrev->ptNext = ptItem->ptNext;
  else
    ptHead = ptItem->ptNext;
  if (ptItem->ptNext)
    ptItem->ptNext->ptPrev = ptItem->ptPrev;
  ptItem->ptNext = ptItem->ptPrev = nullptr;
}

template <class T>
inline bool KoChainHolds(const T *ptHead, const T *ptItem) {
  for (const T *p = ptHead; p; p = p->ptNext)
    if (p == ptItem)
      return true;
  return false;
}

// ---- lists with a head and a tail, continued ------------------------------------

// Unlinks an item of the list and clears its links.
template <class T>
inline void KoListUnlink(T *&ptHead, T *&ptTail, T *ptItem) {
  if (ptItem->ptNext == nullptr)
    ptTail = ptItem->ptPrev;
  KoChainUnlink(ptHead, ptItem);
}

// The head, unlinked; NULL for an empty list.
template <class T>
inline T *KoListPopHead(T *&ptHead, T *&ptTail) {
  T *ptItem = ptHead;
  if (ptItem)
    KoListUnlink(ptHead, ptTail, ptItem);
  return ptItem;
}
