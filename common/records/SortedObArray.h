#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

// What an element's sort key is: kinds 0 and 3 compare numbers, kinds 1 and 2 texts.
enum class SortKeyKind : int32_t {
  kInteger = 0,      // a 32-bit integer member
  kTextPointer = 1,  // a text reached through a pointer member
  kText = 2,         // a text stored inside the object
  kTime = 3,         // a point in time
};

// One key value: `number` for the integer and time kinds, `text` for the text kinds. A
// text key views the element's own storage; it must outlive the comparison only.
struct SortKey {
  int64_t number = 0;
  std::string_view text;

  static SortKey Integer(int32_t value) { return SortKey{value, {}}; }
  static SortKey Time(int64_t seconds) { return SortKey{seconds, {}}; }
  static SortKey Text(std::string_view value) { return SortKey{0, value}; }
  // A null pointer reads as the empty text.
  static SortKey TextPointer(const char* value) { return SortKey{0, value ? std::string_view(value) : ""}; }
};

// An array of pointers kept in the order of one key of its elements, with binary-search
// insertion and removal. It does not own the elements. Every element's key is read through
// the one key function given at construction (our form of "the key member at a fixed
// position in every element"); the key must not change while the element is in the array.
template <class T>
class CSortedObArray {
 public:
  using KeyFunction = std::function<SortKey(const T&)>;

  struct SearchResult {
    int position = 0;
    bool found = false;
  };

  CSortedObArray(SortKeyKind kind, KeyFunction keyOf) : m_kind(kind), m_keyOf(std::move(keyOf)) {}
  // Empties the array; the elements stay alive.
  ~CSortedObArray() = default;

  SortKey KeyOf(const T& object) const { return m_keyOf(object); }

  int GetSize() const { return static_cast<int>(m_items.size()); }
  bool IsEmpty() const { return m_items.empty(); }
  T* GetAt(int index) const { return m_items[static_cast<size_t>(index)]; }
  T* operator[](int index) const { return GetAt(index); }
  void RemoveAt(int index) { m_items.erase(m_items.begin() + index); }
  void RemoveAll() { m_items.clear(); }

  // The order of `key` against the key of the element at `index`: -1 when `key` sorts
  // before it, 0 when equal, 1 when after, and 1 for an index outside the array.
  int Compare(int index, const SortKey& key) const {
    if (index < 0 || index >= GetSize()) return 1;
    const SortKey other = m_keyOf(*GetAt(index));
    if (m_kind == SortKeyKind::kText || m_kind == SortKeyKind::kTextPointer) {
      return CompareTexts(key.text, other.text);
    }
    return key.number < other.number ? -1 : (key.number == other.number ? 0 : 1);
  }

  // The position of an element with an equal key when one is found, else the position at
  // which `key` would be inserted.
  SearchResult Search(const SortKey& key) const {
    SearchResult result;
    int low = 0;
    int high = GetSize() - 1;
    while (high >= low) {
      const int mid = (low + high) / 2;
      const int order = Compare(mid, key);
      if (order < 0) {
        high = mid - 1;
      } else if (order == 0) {
        result.position = mid;
        result.found = true;
        return result;
      } else {
        low = mid + 1;
        result.position = low;
      }
    }
    return result;
  }

  // Inserts where Search puts the object's key: among equal keys, before the one that the
  // search met. Returns the position.
  int InsertSorted(T* object) {
    const int position = Search(m_keyOf(*object)).position;
    m_items.insert(m_items.begin() + position, object);
    return position;
  }

  // Removes this very object (by identity) from among the elements whose key equals its
  // own: the found position and downwards first, then upwards. False when it is not there.
  bool RemoveObject(const T* object) {
    const SortKey key = m_keyOf(*object);
    const SearchResult hit = Search(key);
    if (!hit.found) return false;
    for (int i = hit.position; i >= 0 && Compare(i, key) == 0; --i) {
      if (GetAt(i) == object) {
        RemoveAt(i);
        return true;
      }
    }
    for (int i = hit.position + 1; i < GetSize() && Compare(i, key) == 0; ++i) {
      if (GetAt(i) == object) {
        RemoveAt(i);
        return true;
      }
    }
    return false;
  }

 private:
  // Byte by byte as unsigned characters, with case; a shorter text sorts first.
  static int CompareTexts(std::string_view a, std::string_view b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    const int order = common ? std::memcmp(a.data(), b.data(), common) : 0;
    if (order != 0) return order < 0 ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
  }

  SortKeyKind m_kind;
  KeyFunction m_keyOf;
  std::vector<T*> m_items;
};
