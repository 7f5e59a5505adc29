/*
 * Builds the response message for a finished call and measures it as the compact JSON that will be
 * sent, since escapes and base64 make it longer than the data it holds. A message over the bound
 * has its words cut shorter and shorter until it fits; one that carries a file's text or bytes is
 * replaced by an error instead.
 */
#include "mcp/tool_answer.h"

#include <cstdint>
#include <string_view>

#include "mcp/result.h"

namespace tarnel::mcp {
namespace {

// RFC 4648 base64 with padding, as an embedded resource's blob is written.
std::string base64(std::string_view bytes) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for every three bytes, rounded up: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Going through `unsigned char` keeps a byte above 127 from turning negative and setting the
    // bits of its neighbours.
    const auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(group >> shift) & 63];
  }
  // One byte left gives two digits and "==", two give three and "=": "M" becomes "TQ==".
  const std::size_t left = bytes.size() - i;
  if (left == 0) return out;
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
  if (left == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  out += kDigits[(group >> 18) & 63];
  out += kDigits[(group >> 12) & 63];
  out += left == 2 ? kDigits[(group >> 6) & 63] : '=';
  out += '=';
  return out;
}

Json text_block(std::string_view text) {
  return Json::obj({{"type", "text"}, {"text", Json(text)}});
}

Json blob_block(const Blob& blob) {
  Json resource =
      Json::obj({{"uri", Json(blob.uri)}, {"mimeType", Json(blob.mime_type)}, {"blob", Json(base64(blob.bytes))}});
  return Json::obj({{"type", "resource"}, {"resource", std::move(resource)}});
}

Json result_json(const CallResult& result) {
  Json::Array content;
  if (result.content_text) content.push_back(text_block(*result.content_text));
  if (result.blob) content.push_back(blob_block(*result.blob));
  // Empty words are left out unless nothing else is there, so the content has at least one block.
  if (!result.text.empty() || content.empty()) content.push_back(text_block(result.text));
  return Json::obj({{"content", Json::array(std::move(content))},
                    {"structuredContent", result.structured},
                    {"isError", Json(result.is_error)}});
}

Json response(const Json& id, Json result) {
  return Json::obj({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// The last `keep` bytes of `text`, from the start of a character, after a
// line that says how much was left out.
std::string end_of(std::string_view text, std::size_t keep) {
  if (text.size() <= keep) return std::string(text);
  // Moves forward past UTF-8 continuation bytes, so slightly fewer than `keep` bytes may remain.
  // The added line is not counted in `keep`.
  std::size_t from = text.size() - keep;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  return "[The first " + std::to_string(from) + " bytes of these words are left out.]\n" +
         std::string(text.substr(from));
}

// The same words may stand in both the text and `said`, so each is cut to `keep`; the outcome or
// error stays whole.
CallResult with_words_cut(const CallResult& result, std::size_t keep) {
  CallResult cut = result;
  cut.text = end_of(result.text, keep);
  if (const Json* said = result.structured.get("said"); said && said->if_string()) {
    cut.structured.set("said", Json(end_of(*said->if_string(), keep)));
  }
  return cut;
}

}  // namespace

Json tool_answer(const Json& id, const CallResult& result, std::size_t bound) {
  Json answer = response(id, result_json(result));
  if (answer.to_string().size() <= bound) return answer;
  if (!result.content_text && !result.blob) {
    // Starts at least as long as either text and halves each time: from 5 it tries 2, 1 and 0, the
    // last leaving only the line about what was cut.
    for (std::size_t keep = result.text.size() + result.structured.to_string().size(); keep > 0;) {
      keep /= 2;
      answer = response(id, result_json(with_words_cut(result, keep)));
      if (answer.to_string().size() <= bound) return answer;
    }
  }
  // Content over the bound is for the tool to give in parts.
  return response(id, result_json(error_result("", TarnelError("The answer is longer than this server sends."))));
}

}  // namespace tarnel::mcp
