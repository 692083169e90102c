// SQL tokenizer throughput over a 10 MB script: text mode beside stream mode
// (UTF-8 and UTF-16LE streams). Items processed are tokens.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "foundation/encoding.h"
#include "foundation/parser.h"
#include "foundation/sql_parser.h"

namespace {

// Cycles four statements until the script reaches 10 MB. Together they cover CRLF line ends, line
// and block comments, a quoted identifier, named and ? parameters, and a doubled quote inside a
// string.
const std::string& Script() {
  static const std::string script = [] {
    const char* statements[] = {
        "SELECT c.id, c.name, SUM(o.total) AS amount FROM customers c\r\n"
        "  INNER JOIN orders o ON o.customer_id = c.id\r\n"
        "WHERE o.created >= '2024-01-01' AND c.region IN ('north', 'south') -- recent\r\n"
        "GROUP BY c.id, c.name HAVING SUM(o.total) > 1000.50 ORDER BY amount DESC;\r\n",
        "INSERT INTO \"order lines\" (id, product, qty, price) VALUES (:id, :product, 12, 3.75);\r\n",
        "/* refresh the stock */ UPDATE stock SET qty = qty - 1, changed = ? WHERE product_id = 4711;\r\n",
        "DELETE FROM audit WHERE stamp < '2023-12-31' OR kind = 'it''s';\r\n",
    };
    std::string text;
    // The loop stops at the first statement that passes 10 MB, and each statement is under 512
    // bytes, so the reserve prevents any reallocation.
    text.reserve(10 * 1024 * 1024 + 512);
    for (size_t i = 0; text.size() < 10 * 1024 * 1024; ++i) text += statements[i % 4];
    return text;
  }();
  return script;
}

// Counts each code returned before lexEnd. lexEnd itself is not counted.
int64_t CountTokens(zbx::TParser& parser) {
  int64_t tokens = 0;
  while (parser.GetNextCode() != zbx::lexEnd) ++tokens;
  return tokens;
}

void BM_SQLLexerText(benchmark::State& state) {
  const std::string& script = Script();
  int64_t tokens = 0;
  for (auto _ : state) {
    // A new parser is made on each iteration because the previous one has already consumed the
    // whole script.
    auto parser = zbx::TParser::Create<zbx::TSQLParser>(script);
    tokens = CountTokens(*parser);
    benchmark::DoNotOptimize(tokens);
  }
  // Every iteration tokenizes the same script, so the last iteration's token count stands for all
  // of them.
  state.SetItemsProcessed(state.iterations() * tokens);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_SQLLexerText)->Unit(benchmark::kMillisecond);

void BM_SQLLexerStreamUtf8(benchmark::State& state) {
  const std::string& script = Script();
  int64_t tokens = 0;
  for (auto _ : state) {
    std::istringstream stream(script);
    auto parser = zbx::TParser::CreateFromStream<zbx::TSQLParser>(stream);
    tokens = CountTokens(*parser);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetItemsProcessed(state.iterations() * tokens);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_SQLLexerStreamUtf8)->Unit(benchmark::kMillisecond);

void BM_SQLLexerStreamUtf16(benchmark::State& state) {
  const std::string& script = Script();
  // The script is converted once, outside the timed loop. Because the script is all ASCII, raw is
  // twice its size, yet bytes processed stays script.size() so the three lexer rates compare
  // directly.
  zbx::TBytes bytes = zbx::Encoding::GetUnicode()->GetAnsiBytes(script);
  const std::string raw(bytes.begin(), bytes.end());
  int64_t tokens = 0;
  for (auto _ : state) {
    std::istringstream stream(raw);
    auto parser = zbx::TParser::CreateFromStream<zbx::TSQLParser>(stream, -1, zbx::Encoding::GetUnicode());
    tokens = CountTokens(*parser);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetItemsProcessed(state.iterations() * tokens);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_SQLLexerStreamUtf16)->Unit(benchmark::kMillisecond);

}  // namespace
