#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nidora::models {

using TextList = std::vector<std::string>;

// A dynamic value: none, a boolean, a 64-bit integer, a 64-bit float, a text
// or a list of texts. The alternative stored is kept: Int(21) and Float(21.0)
// are different values and are printed differently.
// A list of texts in its plain form: "[a b c]".
std::string ListText(const TextList& list);

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, TextList>;

  Value() = default;
  static Value None() { return Value(); }
  static Value Bool(bool b) { return Value(std::in_place_type<bool>, b); }
  static Value Int(std::int64_t i) { return Value(std::in_place_type<std::int64_t>, i); }
  static Value Float(double d) { return Value(std::in_place_type<double>, d); }
  static Value Text(std::string s) { return Value(std::in_place_type<std::string>, std::move(s)); }
  static Value Text(std::string_view s) { return Value(std::in_place_type<std::string>, s); }
  static Value Text(const char* s) { return Value(std::in_place_type<std::string>, s); }
  static Value List(TextList l) { return Value(std::in_place_type<TextList>, std::move(l)); }

  // The alternative T (one of Storage's) made in place from `args`, as the
  // factories make it: for containers that make their values in place.
  template <class T, class... A>
  explicit Value(std::in_place_type_t<T> t, A&&... args) : v_(t, std::forward<A>(args)...) {}

  bool IsNone() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsInt() const { return std::holds_alternative<std::int64_t>(v_); }
  bool IsFloat() const { return std::holds_alternative<double>(v_); }
  bool IsText() const { return std::holds_alternative<std::string>(v_); }
  bool IsList() const { return std::holds_alternative<TextList>(v_); }

  // The stored alternative, or nullptr when another one is stored.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* AsInt() const { return std::get_if<std::int64_t>(&v_); }
  const double* AsFloat() const { return std::get_if<double>(&v_); }
  const std::string* AsText() const { return std::get_if<std::string>(&v_); }
  const TextList* AsList() const { return std::get_if<TextList>(&v_); }

  // An integer or a float as a double; nullopt for every other alternative.
  std::optional<double> AsNumber() const;

  const Storage& Raw() const { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

}  // namespace nidora::models
