/*
 * Shapes what a tool call gives back, as text for a person and as structured JSON for a program.
 * outcome_result and error_result each fill both forms, and output_schema describes the structured
 * one. The schema is written by hand apart from the code that builds the values, so a field
 * changed in error_json or in either result must be changed there too.
 */
#include "mcp/result.h"

#include <type_traits>

namespace tarnel::mcp {
namespace {

// The value is handed over as decimal digits, so no floating-point step here can round a large
// 64-bit one.
Json number(std::uint64_t value) { return Json::number(std::to_string(value)); }

Json texts(const std::vector<std::string>& items) {
  Json::Array array;
  for (const std::string& item : items) array.emplace_back(item);
  return Json::array(std::move(array));
}

// The kind goes out as its enumerator's number, so renumbering that enum changes what clients
// receive.
Json clash_json(const ConflictEntry& entry) {
  Json clash = Json::obj({{"path", Json(entry.path)},
                          {"kind", number(static_cast<std::uint64_t>(entry.kind))},
                          {"parts", texts(entry.lines)},
                          {"begun", Json(entry.begun)}});
  return clash;
}

// The visitor for an error's data, with one overload for each kind it handles. Each wraps its
// content under keys of its own, by which a client can tell the kinds apart. std::visit compiles
// only if every alternative of the variant is accepted, so a new one needs an overload here.
struct DataJson {
  Json operator()(const error_data::Clashes& data) const {
    Json::Array clashes;
    for (const ConflictEntry& entry : data.entries) clashes.push_back(clash_json(entry));
    return Json::obj({{"clashes", Json::array(std::move(clashes))}});
  }
  Json operator()(const error_data::FailedChecks& data) const {
    return Json::obj({{"failed_checks", texts(data.names)}});
  }
  Json operator()(const error_data::UnrunChecks& data) const {
    Json::Array checks;
    for (const error_data::UnrunCheck& check : data.checks) {
      checks.push_back(Json::obj({{"name", Json(check.name)}, {"tool", Json(check.tool)}}));
    }
    return Json::obj({{"unrun_checks", Json::array(std::move(checks))}});
  }
  Json operator()(const error_data::RiskyFiles& data) const { return Json::obj({{"risky_files", texts(data.paths)}}); }
  Json operator()(const error_data::TeamAndGame& data) const {
    return Json::obj({{"team", Json(data.team)}, {"game", Json(data.game)}, {"team_missing_too", Json(data.team_missing_too)}});
  }
};

Json type(std::string_view name) { return Json::obj({{"type", Json(name)}}); }

Json object_of(Json::Object properties, Json::Array required) {
  return Json::obj({{"type", "object"},
                    {"properties", Json::object(std::move(properties))},
                    {"required", Json::array(std::move(required))}});
}

std::string person_text(const TarnelError& error) {
  std::string said = error.message() + "\n";
  // Details that already end in a line feed get no second one, so no blank line comes before the
  // hints.
  if (!error.details().empty()) said += error.details() + (error.details().ends_with('\n') ? "" : "\n");
  for (const std::string& hint : error.hints()) said += hint + "\n";
  return said;
}

}  // namespace

Json output_schema() {
  // "next_offset" is described but not required, so a read may leave it out.
  Json read = object_of({{"size", type("integer")},
                         {"offset", type("integer")},
                         {"length", type("integer")},
                         {"next_offset", type("integer")}},
                        {"size", "offset", "length"});
  Json outcome = object_of(
      {{"done", type("boolean")}, {"needs_confirmation", type("boolean")}, {"read", std::move(read)}}, {"done"});
  Json hints = Json::obj({{"type", "array"}, {"items", type("string")}});
  // "data" is not among the required names because error_json sets it only when the error carries
  // some.
  Json error = object_of({{"message", type("string")},
                          {"hints", std::move(hints)},
                          {"details", type("string")},
                          {"kind", type("integer")},
                          {"data", type("object")}},
                         {"message", "hints", "details", "kind"});
  Json schema =
      object_of({{"said", type("string")}, {"outcome", std::move(outcome)}, {"error", std::move(error)}}, {"said"});
  // Every tool answers under this one schema: named, a client can compile
  // its check once rather than once for each tool on every listing.
  schema.set("$id", Json(kOutputSchemaId));
  return schema;
}

Json error_json(const TarnelError& error) {
  Json json = Json::obj({{"message", Json(error.message())},
                         {"hints", texts(error.hints())},
                         {"details", Json(error.details())},
                         {"kind", number(static_cast<std::uint64_t>(error.kind()))}});
  if (error.data()) json.set("data", std::visit(DataJson{}, *error.data()));
  return json;
}

CallResult outcome_result(std::string said, Json outcome, bool failed) {
  // The JSON must take its copy of the text before the move below empties said.
  Json structured = Json::obj({{"said", Json(said)}, {"outcome", std::move(outcome)}});
  CallResult result;
  result.text = std::move(said);
  result.structured = std::move(structured);
  // A failed outcome is flagged as an error yet still carries "outcome", with no "error" object.
  result.is_error = failed;
  return result;
}

CallResult error_result(std::string said, const TarnelError& error) {
  // The two are joined with nothing between them, so said must bring its own line feed if the
  // error is to start on a new line. The structured "said" below keeps only what was passed in, as
  // the error stands beside it.
  std::string text = said + person_text(error);
  CallResult result;
  result.structured = Json::obj({{"said", Json(said)}, {"error", error_json(error)}});
  result.text = std::move(text);
  result.is_error = true;
  return result;
}

}  // namespace tarnel::mcp
