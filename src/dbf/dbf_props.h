// Property ids of the DBF connection and of its tables' data sources. Used by dbf_connection.h and dbf_data.cpp.
#pragma once
#include <cstdint>

namespace zbx {

// Property ids of the DBF connection and of its tables' data sources.
constexpr int32_t prDBFDirect = 2002;
constexpr int32_t prDBFFormat = 2003;
constexpr int32_t prCodePage = 2004;
constexpr int32_t prConnectMode = 2005;
constexpr int32_t prIndexOnReading = 2006;
constexpr int32_t prIgnoreDataErrors = 2008;
constexpr int32_t prIgnoreMetadataErrors = 2009;
constexpr int32_t prIdentifierCase = 2010;
constexpr int32_t prAllFieldsAsNullable = 2011;
constexpr int32_t prIgnoreIndexErrors = 2012;
constexpr int32_t prIgnoreBrokenTables = 2013;
constexpr int32_t prUseFileCodepage = 2014;

}  // namespace zbx
