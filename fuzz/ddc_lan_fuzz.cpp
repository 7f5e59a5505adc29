// Reads arbitrary bytes as a question and as an answer of the local
// network's record asking, as they are and sealed with a true MAC (so that
// the tests behind the MAC are reached): what is accepted is written back
// to the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ddc/lan/question.h"

using namespace tarnel::ddc::lan;

namespace {

const LanKey kKey = [] {
  LanKey key;
  key.fill(0x42);
  return key;
}();

void read_as_question(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kQuestionHeadLen) {
    auto n = question_count(bytes.first<kQuestionHeadLen>());
    if (n && *n > kMostKeysAsked) __builtin_trap();
  }
  auto question = read_question(kKey, bytes);
  if (!question) return;
  auto again = write_question(kKey, question->nonce, question->keys);
  if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) __builtin_trap();
}

void read_as_answer(const Mac& asked, std::uint32_t n, std::span<const std::uint8_t> bytes) {
  auto items = read_answer(kKey, asked, n, bytes);
  if (!items) return;
  if (items->size() != n || bytes.size() > longest_answer(n)) __builtin_trap();
  auto again = write_answer(kKey, asked, *items);
  if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  read_as_question(bytes);
  const Mac asked{1, 2, 3};
  const std::uint32_t n = size >= 8 ? (data[4] | (data[5] << 8)) & 0x1FF : 0;
  read_as_answer(asked, n, bytes);
  if (size < 32) return 0;
  std::vector<std::uint8_t> body(data, data + size - 32);
  const Mac question_mac = mac_of(kKey, body);
  std::vector<std::uint8_t> question = body;
  question.insert(question.end(), question_mac.begin(), question_mac.end());
  read_as_question(question);
  const Mac answer_mac = mac_of(kKey, asked, body);
  std::vector<std::uint8_t> answer = body;
  answer.insert(answer.end(), answer_mac.begin(), answer_mac.end());
  read_as_answer(asked, n, answer);
  return 0;
}
