#pragma once

#include <compare>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmoria::base {

// The object type of base::Json (nlohmann's basic_json takes it as its ObjectType): members keep the order
// they were added in, in a vector as nlohmann's ordered_map keeps them, and a member is found in the same
// time however many came before it: a short object is scanned, a long one looked up in a tree of the
// members' places ordered by their keys (a tree, so that no choice of keys from outside makes it slow). A
// repeated key keeps its first place. Removing members moves those after them down, and their places in
// the tree with them (each member's place is at hand by its position), as nlohmann's ordered_map moves
// its members.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedOrderedMap : private std::vector<std::pair<const Key, T>, Allocator> {
  using Container = std::vector<std::pair<const Key, T>, Allocator>;

  template <class K>
  static constexpr bool isKey = std::is_convertible_v<const K&, std::string_view>;

 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = typename Container::value_type;
  using size_type = typename Container::size_type;
  using difference_type = typename Container::difference_type;
  using reference = typename Container::reference;
  using const_reference = typename Container::const_reference;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using allocator_type = Allocator;
  // nlohmann looks members up by any text through this.
  using key_compare = std::equal_to<>;

  // Up to this many members a scan is cheaper than keeping the tree.
  static constexpr std::size_t kScannedMembers = 16;

  using Container::begin;
  using Container::cbegin;
  using Container::cend;
  using Container::empty;
  using Container::end;
  using Container::get_allocator;
  using Container::max_size;
  using Container::size;

  IndexedOrderedMap() = default;
  explicit IndexedOrderedMap(const Allocator& allocator) : Container(allocator) {}
  template <class It>
  IndexedOrderedMap(It first, It last, const Allocator& allocator = Allocator()) : Container(allocator) {
    insert(first, last);
  }
  IndexedOrderedMap(std::initializer_list<value_type> members, const Allocator& allocator = Allocator())
      : IndexedOrderedMap(members.begin(), members.end(), allocator) {}
  IndexedOrderedMap(const IndexedOrderedMap& other)
      : Container(other), index_(other.index_ ? std::make_unique<Index>(*other.index_, *this) : nullptr) {}
  IndexedOrderedMap(IndexedOrderedMap&& other) noexcept { swap(other); }
  IndexedOrderedMap& operator=(const IndexedOrderedMap& other) {
    IndexedOrderedMap copy(other);
    swap(copy);
    return *this;
  }
  IndexedOrderedMap& operator=(IndexedOrderedMap&& other) noexcept {
    IndexedOrderedMap taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~IndexedOrderedMap() = default;

  void swap(IndexedOrderedMap& other) noexcept {
    Container::swap(other);
    index_.swap(other.index_);
    if (index_) index_->members = this;
    if (other.index_) other.index_->members = &other;
  }

  template <class K>
  requires isKey<K> iterator find(const K& key) { return begin() + static_cast<difference_type>(position(key)); }
  template <class K>
  requires isKey<K> const_iterator find(const K& key)
  const { return begin() + static_cast<difference_type>(position(key)); }
  template <class K>
  requires isKey<K> size_type count(const K& key)
  const { return position(key) < size() ? 1 : 0; }

  // Adds the member unless the key is there already; either way, the member under the key.
  template <class K>
  requires isKey<K> std::pair<iterator, bool> emplace(K&& key, T&& value) {
    const std::size_t at = position(key);
    if (at < size()) return {begin() + static_cast<difference_type>(at), false};
    return {append(std::forward<K>(key), std::move(value)), true};
  }
  std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, T(member.second)); }
  std::pair<iterator, bool> insert(value_type&& member) { return emplace(member.first, std::move(member.second)); }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(first->first, T(first->second));
  }

  template <class K>
  requires isKey<K> T& operator[](K&& key) {
    const std::size_t at = position(key);
    if (at < size()) return Container::operator[](at).second;
    return append(std::forward<K>(key), T())->second;
  }

  template <class K>
  requires isKey<K> size_type erase(const K& key) {
    const auto found = find(key);
    if (found == end()) return 0;
    erase(found);
    return 1;
  }
  iterator erase(iterator member) { return erase(member, std::next(member)); }
  iterator erase(iterator first, iterator last) {
    const auto from = static_cast<size_type>(first - begin());
    const auto count = static_cast<size_type>(last - first);
    if (count == 0) return first;
    // Keys are const, so a member moves down by being made again in its new place with a copy of its key.
    // The copies, which may fail, are all made before anything changes.
    std::vector<Key> keys;
    keys.reserve(size() - from - count);
    for (auto member = last; member != end(); ++member) keys.push_back(member->first);
    using Traits = std::allocator_traits<Allocator>;
    Allocator allocator = get_allocator();
    for (size_type at = from; at + count < size(); ++at) {
      Traits::destroy(allocator, Container::data() + at);
      Traits::construct(allocator, Container::data() + at, std::move(keys[at - from]),
                        std::move(Container::data()[at + count].second));
    }
    for (size_type left = count; left > 0; --left) Container::pop_back();
    if (index_ && size() > kScannedMembers)
      index_->erase(from, count);
    else
      index_.reset();
    return begin() + static_cast<difference_type>(from);
  }
  void clear() noexcept {
    Container::clear();
    index_.reset();
  }

  friend bool operator==(const IndexedOrderedMap& lhs, const IndexedOrderedMap& rhs) {
    return static_cast<const Container&>(lhs) == static_cast<const Container&>(rhs);
  }
  friend auto operator<=>(const IndexedOrderedMap& lhs, const IndexedOrderedMap& rhs) {
    return static_cast<const Container&>(lhs) <=> static_cast<const Container&>(rhs);
  }

 private:
  // The places of the members, ordered by the keys found there, and each member's place by its position;
  // it follows its map through moves and swaps.
  struct Index {
    struct Place {
      // Members moving down together keep their order.
      mutable std::size_t at;
    };
    struct ByKey {
      using is_transparent = void;
      const Index* index;
      std::string_view key(const Place& place) const { return (*index->members)[place.at].first; }
      bool operator()(const Place& lhs, const Place& rhs) const { return key(lhs) < key(rhs); }
      bool operator()(const Place& lhs, std::string_view rhs) const { return key(lhs) < rhs; }
      bool operator()(std::string_view lhs, const Place& rhs) const { return lhs < key(rhs); }
    };
    using Places = std::set<Place, ByKey>;

    explicit Index(const IndexedOrderedMap& map) : members(&map) {
      for (std::size_t at = 0; at < map.size(); ++at) add(at);
    }
    Index(const Index& other, const IndexedOrderedMap& map)
        : members(&map), places(other.places.begin(), other.places.end(), ByKey{this}), byPosition(places.size()) {
      for (auto place = places.begin(); place != places.end(); ++place) byPosition[place->at] = place;
    }
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    void add(std::size_t at) {
      const auto place = places.insert(Place{at}).first;
      try {
        byPosition.push_back(place);
      } catch (...) {
        places.erase(place);
        throw;
      }
    }

    // After the members from `from` on moved down by `count`.
    void erase(std::size_t from, std::size_t count) {
      for (std::size_t at = from; at < from + count; ++at) places.erase(byPosition[at]);
      const auto first = byPosition.begin() + static_cast<std::ptrdiff_t>(from);
      byPosition.erase(first, first + static_cast<std::ptrdiff_t>(count));
      for (std::size_t at = from; at < byPosition.size(); ++at) byPosition[at]->at = at;
    }

    const Container* members;
    Places places{ByKey{this}};
    // A deque: growing it moves nothing, which keeps reading a wide object as fast as without it.
    std::deque<typename Places::const_iterator> byPosition;
  };

  // The place of the member under `key`, or size().
  std::size_t position(std::string_view key) const {
    if (!index_) {
      std::size_t at = 0;
      for (const auto& member : *this) {
        if (std::string_view(member.first) == key) return at;
        ++at;
      }
      return at;
    }
    const auto found = index_->places.find(key);
    return found == index_->places.end() ? size() : found->at;
  }

  template <class K>
  iterator append(K&& key, T&& value) {
    Container::emplace_back(std::forward<K>(key), std::move(value));
    try {
      if (index_)
        index_->add(size() - 1);
      else if (size() > kScannedMembers)
        index_ = std::make_unique<Index>(*this);
    } catch (...) {
      Container::pop_back();
      throw;
    }
    return std::prev(end());
  }

  std::unique_ptr<Index> index_;  // long objects only
};

}  // namespace velmoria::base
