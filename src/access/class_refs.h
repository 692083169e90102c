// Class references of the framework families whose only class operation is the virtual constructor. Used within the
// data-access framework.
#pragma once
#include <memory>

#include "foundation/sql_parser.h"

namespace zbx {

// Class references of the framework families whose only class operation is the virtual
// constructor. Like TSQLParserClass, such a reference is a factory function: `&XClassOf<T>`
// stands for class T. The connection and the command have class operations beyond their
// constructor; their class references are metaclass objects (TCRConnectionClass,
// TCRCommandClass). The record set, loader and metadata classes are referenced through the
// metaclass objects TCRRecordSetClass, TCRLoaderClass and TCRMetaDataClass, which their own
// modules define.

class TSQLInfo;
class TCRTableInfo;
class TCRTablesInfo;
class TParamDesc;
class TCRTransaction;
class TCRMapRules;
class TCRRecordSetClass;
class TCRLoaderClass;
class TCRMetaDataClass;

// A SQL-info class: makes a dialect info over a parser class (which may be null).
using TSQLInfoClass = std::unique_ptr<TSQLInfo> (*)(TSQLParserClass parserClass);
template <class T>
std::unique_ptr<TSQLInfo> SQLInfoClassOf(TSQLParserClass parserClass) {
  return std::make_unique<T>(parserClass);
}

// A table-info class: makes an item of a table list, not yet added to it.
using TCRTableInfoClass = std::unique_ptr<TCRTableInfo> (*)(TCRTablesInfo* owner);
template <class T>
std::unique_ptr<TCRTableInfo> TableInfoClassOf(TCRTablesInfo* owner) {
  return std::make_unique<T>(owner);
}

// A parameter-descriptor class.
using TParamDescClass = std::unique_ptr<TParamDesc> (*)();
template <class T>
std::unique_ptr<TParamDesc> ParamDescClassOf() {
  return std::make_unique<T>();
}

// A transaction class.
using TCRTransactionClass = std::unique_ptr<TCRTransaction> (*)();
template <class T>
std::unique_ptr<TCRTransaction> TransactionClassOf() {
  return std::make_unique<T>();
}

// A mapping-rules class (the type casts of a connection or record set).
using TCRMapRulesClass = std::unique_ptr<TCRMapRules> (*)();
template <class T>
std::unique_ptr<TCRMapRules> MapRulesClassOf() {
  return std::make_unique<T>();
}

}  // namespace zbx
