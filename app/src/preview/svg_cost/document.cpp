// The walk over the document: every element costs a little of the budget,
// and every reference is followed each time it is met, with its target's
// inherited paints, as the renderer would resolve it.
#include <algorithm>
#include <array>

#include "app/preview/svg_cost/svg_cost.h"
#include "app/preview/svg_cost/xml.h"

namespace tarnel::app::preview::svg_cost {

namespace {

// Only these elements use the paints they inherit; on a group the paints are merely passed down to
// its children.
constexpr std::array shape_names{"path", "rect", "line", "text", "tspan", "circle", "ellipse", "polygon", "polyline", "textPath"};

bool is_shape(const xmlNode* n) {
  return std::find(shape_names.begin(), shape_names.end(), name_of(n)) != shape_names.end();
}

// Each "url(" in a value, as the ids they name.
std::vector<std::string> url_ids(std::string_view value) {
  std::vector<std::string> ids;
  // The search resumes just past each "url(", so "url(#a) url(#b)" gives both ids, and a value
  // without a local id is skipped.
  for (auto at = value.find("url("); at != std::string_view::npos; at = value.find("url(", at + 4)) {
    if (auto id = named(value.substr(at + 4))) ids.push_back(std::move(*id));
  }
  return ids;
}

std::optional<std::string> first_url_id(std::string_view value) {
  auto ids = url_ids(value);
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

// Paints go into the inherited set and are followed later by the shapes that use them; other
// references are charged at the element itself. A value without a url still replaces the paint, so
// fill="red" ends an inherited gradient or pattern, while "inherit" leaves it standing.
void say_one(const xmlNode* el, std::string_view name, std::string_view value, Says& s) {
  if (value == "inherit") return;
  Paints& p = s.paints;
  if (name == "fill") {
    p.fill = first_url_id(value);
  } else if (name == "stroke") {
    p.stroke = first_url_id(value);
  } else if (name == "marker-start") {
    p.marker_start = first_url_id(value);
  } else if (name == "marker-mid") {
    p.marker_mid = first_url_id(value);
  } else if (name == "marker-end") {
    p.marker_end = first_url_id(value);
  } else if (name == "marker") {
    p.marker_start = p.marker_mid = p.marker_end = first_url_id(value);
  } else if (name == "href") {
    const std::string_view v = trimmed(value);
    if (!v.empty() && v.front() == '#' && name_of(el) != "a") s.references.emplace_back(v.substr(1));
  } else {
    for (auto& id : url_ids(value)) s.references.push_back(std::move(id));
  }
}

class Count {
 public:
  explicit Count(const xmlDoc* doc) : index_(id_index(doc)), budget_(document_budget) {}

  // False means that a limit was met and ends the whole walk. The element is paid for before its
  // attributes are resolved, and depth grows through references as well as through children.
  bool walk(const xmlNode* n, const Paints& p, unsigned depth) {
    if (!is_element(n)) return true;
    if (!is_svg(n) || name_of(n) == "style") return true;
    if (depth > most_depth) return false;
    if (!budget_.take(node_cost(n))) return false;
    const Says s = says(n, p);
    const bool is_use = name_of(n) == "use";
    for (const auto& id : s.references) {
      // The target of a "use" inherits from the "use" itself; other targets take their paints from
      // their own ancestors.
      if (!used(id, is_use ? &s.paints : nullptr, depth)) return false;
    }
    if (is_shape(n)) {
      for (const auto* paint : {&s.paints.fill, &s.paints.stroke, &s.paints.marker_start, &s.paints.marker_end}) {
        if (*paint && !used(**paint, nullptr, depth)) return false;
      }
      if (s.paints.marker_mid) {
        // The mid marker is drawn again at each vertex, so its content is walked that many times.
        // Each round takes at least 1 from the budget, which bounds the loop however large the
        // count.
        for (std::uint64_t k = vertices(n); k > 0; --k)
          if (!used(*s.paints.marker_mid, nullptr, depth)) return false;
      }
    }
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
      if (!walk(c, s.paints, depth + 1)) return false;
    }
    return true;
  }

 private:
  // Pays for the lookup even when the id names nothing, which otherwise fits. When several
  // elements share an id, all of them are walked.
  bool used(const std::string& id, const Paints* given, unsigned depth) {
    if (!budget_.take(1)) return false;
    const auto found = index_.find(id);
    if (found == index_.end()) return true;
    for (const xmlNode* target : found->second) {
      if (!budget_.take(1)) return false;
      // A target that is already being followed would recurse without end, so it is passed over.
      if (std::find(stack_.begin(), stack_.end(), target) != stack_.end()) continue;
      const std::string_view name = name_of(target);
      if (name == "linearGradient" || name == "radialGradient") continue;
      if (stack_.size() >= most_nested_references) return false;
      Paints paints;
      if (given) {
        paints = *given;
      } else if (auto inherited = inherited_paints(target)) {
        paints = std::move(*inherited);
      } else {
        return false;
      }
      stack_.push_back(target);
      const bool ok = walk(target, paints, depth + 1);
      stack_.pop_back();
      if (!ok) return false;
    }
    return true;
  }

  // The paints a referenced element inherits from its ancestors, paid for.
  std::optional<Paints> inherited_paints(const xmlNode* target) {
    std::vector<const xmlNode*> ancestors;
    for (const xmlNode* a = target->parent; is_element(a); a = a->parent) ancestors.push_back(a);
    // The ancestors are paid for on every reference, before their attributes are resolved, so a
    // deep target named many times uses up the budget.
    for (const xmlNode* a : ancestors)
      if (!budget_.take(node_cost(a))) return std::nullopt;
    Paints p;
    // The list runs from the nearest ancestor outwards; going through it backwards lets nearer
    // elements override farther ones.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) p = says(*it, p).paints;
    return p;
  }

  Index index_;
  Budget budget_;
  std::vector<const xmlNode*> stack_;
};

}  // namespace

// Takes the text just after "url(": "'#grad1') red" gives "grad1". Without a closing parenthesis
// the rest of the text is the id, and a reference that does not start with "#" gives nothing.
std::optional<std::string> named(std::string_view t) {
  const auto quote_or_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '"'; };
  while (!t.empty() && quote_or_space(t.front())) t.remove_prefix(1);
  if (t.empty() || t.front() != '#') return std::nullopt;
  t.remove_prefix(1);
  t = t.substr(0, t.find(')'));
  while (!t.empty() && quote_or_space(t.back())) t.remove_suffix(1);
  return std::string(t);
}

// An estimate from the characters that are not digits, counting commands and separators alike: "M0
// 0L10 10" has four, giving 5 for its two points. Elements without path data or points count as 8.
std::uint64_t vertices(const xmlNode* n) {
  const xmlAttr* a = attribute(n, "d");
  if (a == nullptr) a = attribute(n, "points");
  if (a == nullptr) return 8;
  const std::string v = value_of(a);
  if (v.empty()) return 1;
  return 1 + static_cast<std::uint64_t>(std::count_if(v.begin(), v.end(), [](char c) { return c < '0' || c > '9'; }));
}

std::uint64_t node_cost(const xmlNode* n) {
  std::uint64_t count = 0, bytes = 0;
  for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
    ++count;
    bytes = sat_add(bytes, value_of(a).size());
  }
  // Twenty attributes holding 3000 bytes cost 1 + 1 + 2 = 4; the divisions round down, so a small
  // element costs 1.
  return 1 + count / 16 + bytes / 1024;
}

// Style declarations are applied after the attributes, wherever the style attribute stands, so
// they win for paints. References only accumulate: one given by an attribute still counts when the
// style names another.
Says says(const xmlNode* el, const Paints& inherited) {
  Says s{inherited, {}};
  const xmlAttr* style = nullptr;
  for (const xmlAttr* a = el->properties; a != nullptr; a = a->next) {
    if (name_of(a) == "style") {
      style = a;
      continue;
    }
    say_one(el, name_of(a), value_of(a), s);
  }
  if (style) {
    for (const auto& [name, value] : declarations(value_of(style))) say_one(el, name, value, s);
  }
  return s;
}

bool document_fits(const xmlDoc* doc) {
  const xmlNode* root = xmlDocGetRootElement(doc);
  if (root == nullptr) return false;
  Count count(doc);
  return count.walk(root, Paints{}, 0);
}

}  // namespace tarnel::app::preview::svg_cost
