#pragma once
// The DER reader: matches data against a compiled description tree and records, for every node
// read, where its element lies (offset, header size, content size). Values are decoded later by
// the node accessors. Lenient reading takes BER's indefinite lengths and long length forms;
// strict reading refuses every non-DER encoding of the elements it reads.
#include <cstdint>

#include "secure/keys/lexem_info.h"

namespace zbx::secure {

// Constructed elements nest at most this deep; deeper data raises seWrongDataFormat.
constexpr int kMaxDERDepth = 64;

// Reads the root's stream from the root's offset. False when the data does not match the
// description; malformed DER (and, when strict, any non-DER form) raises seWrongDataFormat.
bool ReadDERTree(TScRootLexemInfo& root, bool strict);

}  // namespace zbx::secure
