// SSH wire encoding: a sequence of reads chosen by the input's first bytes over the rest; every
// failed read raises seUnexpectedEOP and leaves the position within the data. Written values read
// back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "secure/base/sc_error.h"
#include "secure/keys/ssh_data.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

using namespace zbx::secure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t ops = std::min<size_t>(data[0] % 16, size - 1);
  const std::span<const uint8_t> program(data + 1, ops);
  const std::span<const uint8_t> payload(data + 1 + ops, size - 1 - ops);
  TSSH2DataReader reader(payload);
  TSSH2DataStream echo;
  for (uint8_t op : program) {
    try {
      switch (op % 8) {
        case 0: echo.WriteBoolean(reader.ReadBoolean()); break;
        case 1: echo.WriteByte(reader.ReadByte()); break;
        case 2: echo.WriteInt32(reader.ReadInt32()); break;
        case 3: echo.WriteString(reader.ReadString()); break;
        case 4: reader.ReadBigInteger(); break;
        case 5: echo.WriteSSH2BigInteger(*reader.ReadSSH2BigInteger()); break;
        case 6: echo.WriteBuf(reader.ReadBytes(op / 8)); break;
        default: echo.WriteBuf(reader.ReadAll()); break;
      }
    } catch (const EScError& e) {
      if (e.ErrorCode() != seUnexpectedEOP) std::abort();
    }
    if (reader.GetRest() < 0 || reader.Position() > static_cast<int32_t>(payload.size())) std::abort();
  }
  // Strings and mpints written from the payload read back equal.
  TSSH2DataStream stream;
  stream.WriteString(payload);
  stream.WriteMPIntBytes(payload);
  const auto bytes = stream.GetBytes();
  TSSH2DataReader back(bytes);
  const auto s = back.ReadString();
  if (!std::equal(s.begin(), s.end(), payload.begin(), payload.end())) std::abort();
  const auto m = back.ReadBigInteger()->GetBytes();
  const auto direct = TBigInteger::CreateFromBytes(payload)->GetBytes();
  if (m != direct || back.GetRest() != 0) std::abort();
  return 0;
}
