#pragma once
// The PEM armour of the certificate and revocation-list items: reading one item (the first block of
// one of several labels, or raw DER) from a stream, and writing DER as one block.
#include <cstdint>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string_view>
#include <vector>

namespace zbx::secure {

class TScStorageItem;

// Reads one item from the stream's position, taking no byte behind it: bytes that start as a DER
// SEQUENCE with a long-form length are that element (read by its length); otherwise the first
// block of any of the labels gives the DER (its Base64 body) and leaves the stream just behind the
// block's end line; without a block the whole rest is the DER and the stream stays at its end. A
// begin line without its end line raises seUnexpectedEndStorageContent.
std::vector<uint8_t> ReadPemOrDer(std::istream& stream, std::initializer_list<std::string_view> labels);

// Begin line, Base64 in lines of 64 characters, end line; each line ends with a line feed.
void WritePemBlock(std::ostream& stream, std::string_view label, const std::vector<uint8_t>& der,
                   TScStorageItem& writer);

}  // namespace zbx::secure
