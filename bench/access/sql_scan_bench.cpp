// The command's parameter scan and the table-list reader over one long SELECT (1 MB and 4 MB:
// a chain of joined tables whose ON conditions hold named and positional marks), beside a
// plain SQL token loop over the same text. Time per byte that stays flat from 1 MB to 4 MB,
// and a steady ratio to the token loop, show that both work in linear time.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "access/cr_command.h"
#include "access/cr_tables_info.h"
#include "access/sql_info.h"
#include "foundation/sql_parser.h"

namespace {

class TBenchCommand : public zbx::TCRCommand {
public:
  using TCRCommand::TCRCommand;
};

class TBenchCommandClass : public zbx::TCRCommandClass {
public:
  std::unique_ptr<zbx::TCRCommand> Create() const override { return Construct<TBenchCommand>(); }
  zbx::TSQLParserClass GetParserClass() const override { return &zbx::SQLParserClassOf<zbx::TSQLParser>; }
};

const std::string& Text(int64_t megabytes) {
  static std::map<int64_t, std::string> texts;
  std::string& text = texts[megabytes];
  if (text.empty()) {
    size_t size = static_cast<size_t>(megabytes) * 1024 * 1024;
    text.reserve(size + 256);
    text = "SELECT a0.id, a0.name FROM t0 a0";
    for (int i = 1; text.size() < size; ++i) {
      std::string n = std::to_string(i);
      text += "\n  LEFT JOIN t" + n + " a" + n + " ON a" + n + ".k = a0.k AND a" + n + ".v > :v" + n +
              " AND a" + n + ".w IN (?, ?, 'x:y') /* :c */";
    }
    text += "\nWHERE a0.id = :id";
  }
  return text;
}

void Finish(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_SQLTokenLoop(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  for (auto _ : state) {
    auto parser = zbx::TParser::Create<zbx::TSQLParser>(text);
    parser->OmitBlank = false;
    parser->OmitComment = true;
    int64_t tokens = 0;
    while (parser->GetNextCode() != zbx::lexEnd) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  Finish(state, text);
}
BENCHMARK(BM_SQLTokenLoop)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ParameterScan(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  TBenchCommandClass commandClass;
  int32_t params = 0;
  for (auto _ : state) {
    std::unique_ptr<zbx::TCRCommand> command = commandClass.Create();
    command->SetSQL(text);
    params = command->Params.Count();
    benchmark::DoNotOptimize(params);
  }
  state.counters["params"] = params;
  Finish(state, text);
}
BENCHMARK(BM_ParameterScan)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_TableListParse(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  zbx::TSQLInfo info(&zbx::SQLParserClassOf<zbx::TSQLParser>);
  int32_t tables = 0;
  for (auto _ : state) {
    zbx::TCRTablesInfo list(&zbx::TableInfoClassOf<zbx::TCRTableInfo>);
    info.ParseTablesInfo(text, list);
    tables = list.GetCount();
    benchmark::DoNotOptimize(tables);
  }
  state.counters["tables"] = tables;
  Finish(state, text);
}
BENCHMARK(BM_TableListParse)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
