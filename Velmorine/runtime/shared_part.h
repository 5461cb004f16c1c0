#pragma once

// A large part of the runtime's state that snapshots share instead of copying. Reading goes
// through the const members, as on the container itself; every change goes through `edit`,
// which copies the value first when another part still holds it and advances `version`, so the
// runtime can tell what changed since it last looked without comparing the values. A part
// given to another thread goes through `handOut`: the pointer's count, read on its own, does
// not order the other thread's last read before an edit here, so after a hand-out the next
// edit copies whatever the count says. Plain copies never write to the source, which other
// threads may be copying too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

namespace velmorine::runtime {

template <typename Container>
class SharedPart {
 public:
  SharedPart() : value_(std::make_shared<Container>()) {}
  SharedPart(Container value)  // NOLINT(google-explicit-constructor): reads as the container
      : value_(std::make_shared<Container>(std::move(value))) {}
  template <typename Item>
  SharedPart(std::initializer_list<Item> items) : SharedPart(Container(items)) {}

  // Copies share the value; the first edit of either side makes its own.
  SharedPart(const SharedPart& other)
      : value_(other.value_), version_(other.version_), handedOut_(other.handedOut_) {}
  SharedPart& operator=(const SharedPart& other) {
    if (this != &other) {
      value_ = other.value_;
      version_ = std::max(version_, other.version_) + 1;
      handedOut_ = other.handedOut_;
    }
    return *this;
  }
  SharedPart(SharedPart&& other) noexcept
      : value_(std::exchange(other.value_, std::make_shared<Container>())),
        version_(other.version_),
        handedOut_(std::exchange(other.handedOut_, false)) {
    ++other.version_;
  }
  SharedPart& operator=(SharedPart&& other) noexcept {
    if (this != &other) {
      value_ = std::exchange(other.value_, std::make_shared<Container>());
      version_ = std::max(version_, other.version_) + 1;
      handedOut_ = std::exchange(other.handedOut_, false);
      ++other.version_;
    }
    return *this;
  }

  // A copy for another thread to read. Call it only where this part is edited.
  SharedPart handOut() const {
    handedOut_ = true;
    return *this;
  }
  SharedPart& operator=(Container value) {
    edit() = std::move(value);
    return *this;
  }
  SharedPart& operator=(std::initializer_list<typename Container::value_type> items) {
    edit() = items;
    return *this;
  }

  const Container& operator*() const { return *value_; }
  const Container* operator->() const { return value_.get(); }
  operator const Container&() const { return *value_; }  // NOLINT(google-explicit-constructor)

  // The value to change, made this part's own first.
  Container& edit() {
    if (handedOut_ || value_.use_count() > 1) {
      value_ = std::make_shared<Container>(*value_);
      handedOut_ = false;
    }
    ++version_;
    return *value_;
  }

  // Advances with every edit; equal versions of one part hold the same value.
  uint64_t version() const { return version_; }
  // Whether both hold the very same value, unchanged since one was copied from the other.
  bool sameAs(const SharedPart& other) const { return value_ == other.value_; }

  // What the container offers for reading, never for changing: a change in place would show
  // in every snapshot sharing the value.
  auto begin() const { return value().begin(); }
  auto end() const { return value().end(); }
  auto rbegin() const { return value().rbegin(); }
  auto rend() const { return value().rend(); }
  size_t size() const { return value().size(); }
  bool empty() const { return value().empty(); }
  decltype(auto) front() const { return value().front(); }
  decltype(auto) back() const { return value().back(); }
  template <typename Key>
  decltype(auto) operator[](const Key& key) const requires requires(const Container& c) {
    c[key];
  }
  { return value()[key]; }
  template <typename Key>
  decltype(auto) at(const Key& key) const {
    return value().at(key);
  }
  template <typename Key>
  auto find(const Key& key) const {
    return value().find(key);
  }
  template <typename Key>
  bool contains(const Key& key) const {
    return value().contains(key);
  }
  template <typename Key>
  size_t count(const Key& key) const {
    return value().count(key);
  }

  // Changes that callers building a value by hand use. Indexing a map that is not const
  // edits it, as the map's own operator does.
  template <typename Key>
  decltype(auto) operator[](const Key& key) requires requires {
    typename Container::key_type;
  }
  { return edit()[key]; }
  template <typename Item>
  void push_back(Item&& item) {
    edit().push_back(std::forward<Item>(item));
  }
  template <typename... Arguments>
  decltype(auto) emplace_back(Arguments&&... arguments) {
    return edit().emplace_back(std::forward<Arguments>(arguments)...);
  }
  void clear() { edit().clear(); }

  friend bool operator==(const SharedPart& a, const SharedPart& b) {
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }
  friend bool operator==(const SharedPart& a, const Container& b) { return *a.value_ == b; }

 private:
  const Container& value() const { return *value_; }

  std::shared_ptr<Container> value_;
  uint64_t version_ = 0;
  // Whether a copy of the value may be read on another thread.
  mutable bool handedOut_ = false;
};

}  // namespace velmorine::runtime
