// The package's error codes and messages, EScError's constructors and CloneException.
#include <gtest/gtest.h>

#include <set>

#include "error_message.h"
#include "foundation/errors.h"
#include "secure/base/clone_exception.h"
#include "secure/base/error_codes.h"
#include "secure/base/exceptions.h"
#include "secure/base/sc_error.h"
#include "support/vector_file.h"

namespace zbx::secure {
namespace {

// Built from a code alone, the error takes its text from the package's table, and ErrorCode gives
// the enumerator's ordinal, so seInvalidInputArgs yields 2 and what() yields the same text that
// Message returns.
TEST(ScError, CreateTakesTheTableText) {
  EScError e(seInvalidInputArgs);
  EXPECT_EQ(e.ErrorCode(), 2);
  EXPECT_STREQ(e.what(), "Invalid input arguments");
  EXPECT_STREQ(e.ClassName(), "EScError");
  // A "%s" of the table text stays as it is.
  EXPECT_EQ(EScError(seLexemNotFound).Message(), "Lexem '%s' not found");
}

// Pins enumerators spread over the whole range to fixed ordinals, since other tests compare
// ErrorCode with plain ints.
TEST(ScError, Ordinals) {
  struct Case {
    TScErrorCode code;
    int ordinal;
  };
  const Case cases[] = {
      {seSuccess, 0},           {seInternalError, 1},
      {seAssignError, 6},       {seInvalidEllipticCurveName, 101},
      {seFailureAlert, 114},    {sePositiveOverflow, 148},
      {seCipherNotSupported, 165}, {seWrongDataFormat, 167},
      {sePointInfinitive, 221}, {seUnknownEllipticCurveId, 224},
      {sePreHashTypeNotSupported, 228}, {seLexemNotFound, 241},
      {sePropertyNotDefined, 301},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.ordinal);
  // The count sits one past the last code, sePropertyNotDefined at 301, so it is 302.
  EXPECT_EQ(kScErrorCodeCount, 302);
}

// Every text the package documents, typed into a vector file; the others are all present,
// distinct where the documented ones are, and none is empty.
TEST(ScError, MessageTable) {
  // Each record carries a code, the expected text and a name; the name and the record's place in
  // the file go into any failure message.
  auto records = test::ReadVectorFile("error_messages.txt");
  // The lower bound makes a missing or cut-short file fail instead of passing on a few records.
  ASSERT_GT(records.size(), 140u);
  for (const auto& r : records) {
    int code = std::stoi(r.Get("code"));
    EXPECT_EQ(ScErrorMessage(static_cast<TScErrorCode>(code)), r.Get("message")) << r.Get("name") << " " << r.Where();
  }
  // Both edges map to an empty string: seSuccess at 0, and kScErrorCodeCount one past the last
  // valid code.
  EXPECT_EQ(ScErrorMessage(seSuccess), "");
  EXPECT_EQ(ScErrorMessage(kScErrorCodeCount), "");
  // Every code from 1 to 301 must have text, including those the vector file leaves out.
  for (int code = 1; code < kScErrorCodeCount; ++code)
    EXPECT_FALSE(ScErrorMessage(static_cast<TScErrorCode>(code)).empty()) << code;
}

// CreateFmt takes either an explicit format, its arguments and a code, or a code whose table text
// serves as the format; CreateMsg takes free text and files it under seInternalError.
TEST(ScError, CreateFmtAndCreateMsg) {
  EScError alert = EScError::CreateFmt("The other side has sent a failure alert: [%d]", {int64_t{40}}, seFailureAlert);
  EXPECT_EQ(alert.ErrorCode(), seFailureAlert);
  EXPECT_EQ(alert.Message(), "The other side has sent a failure alert: [40]");
  // The two strings fill the table format's placeholders in order.
  EScError cls = EScError::CreateFmt(seInvalidObjectClass, {"TScKey", "TScUser"});
  EXPECT_EQ(cls.Message(), "Invalid object class: TScKey expected instead of TScUser");
  EScError free = EScError::CreateMsg("no session");
  EXPECT_EQ(free.ErrorCode(), seInternalError);
  EXPECT_EQ(free.Message(), "no session");
}

// Stands in for the transport's SocketException: a class with data of its own.
class TestSocketException : public Exception {
public:
  // The message goes to the Exception base, while code_ is data only this subclass holds, so a
  // generic clone cannot carry it.
  TestSocketException(std::string message, int code) : Exception(std::move(message)), code_(code) {}
  const char* ClassName() const noexcept override { return "SocketException"; }
  int Code() const { return code_; }

private:
  int code_;
};

// The cloner registered below under "SocketException"; the reference dynamic_cast throws
// std::bad_cast for any other class, so it may only be registered under the name
// TestSocketException reports.
std::exception_ptr CloneTestSocket(const Exception& source) {
  const auto& e = dynamic_cast<const TestSocketException&>(source);
  return std::make_exception_ptr(TestSocketException(e.Message(), e.Code()));
}

// Raises the clone and answers the class name, the message and the clone's address.
struct Raised {
  std::string className;
  std::string message;
  const Exception* address = nullptr;
};
// Catching as the base Exception reads every clone the same way; the returned address is only
// compared with the source, never read.
Raised RaiseClone(const std::exception_ptr& clone) {
  try {
    std::rethrow_exception(clone);
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message(), &e};
  }
}

TEST(CloneException, KeepsClassAndData) {
  EScError scError(seAssignError, "Cannot assign a X to a Y");
  std::exception_ptr clone = CloneException(&scError);
  try {
    std::rethrow_exception(clone);
  } catch (const EScError& e) {
    // A different address shows the clone is a new object, not the original thrown again.
    EXPECT_NE(&e, &scError);
    EXPECT_EQ(e.ErrorCode(), 6);
    EXPECT_EQ(e.Message(), "Cannot assign a X to a Y");
  }

  ArgumentException argument("Offset");
  InvalidDataException data("bad data");
  InvalidOperationException operation("completed");
  JSONException json("bad json");
  OperationCanceledException canceled(kOperationCanceled);
  const Exception* sources[] = {&argument, &data, &operation, &json, &canceled};
  for (const Exception* source : sources) {
    Raised r = RaiseClone(CloneException(source));
    EXPECT_EQ(r.className, source->ClassName());
    EXPECT_EQ(r.message, source->Message());
    EXPECT_NE(r.address, source);
  }

  // An unknown class, and one the test stands for the transport, before and after it registers.
  ECRError foreign(7, "engine failure");
  // A class with no registered cloner comes back as a plain Exception that keeps only the message.
  Raised plain = RaiseClone(CloneException(&foreign));
  EXPECT_EQ(plain.className, "Exception");
  EXPECT_EQ(plain.message, "engine failure");

  TestSocketException socket("reset", 10054);
  // Before registration the subclass falls back the same way and loses code_.
  EXPECT_EQ(RaiseClone(CloneException(&socket)).className, "Exception");
  // Once registered, the clone is raised as TestSocketException and keeps code_ of 10054.
  RegisterExceptionCloner("SocketException", CloneTestSocket);
  try {
    std::rethrow_exception(CloneException(&socket));
  } catch (const TestSocketException& e) {
    EXPECT_EQ(e.Code(), 10054);
    EXPECT_EQ(e.Message(), "reset");
  }
  UnregisterExceptionCloner("SocketException");
  // Unregistering brings back the plain fallback.
  EXPECT_EQ(RaiseClone(CloneException(&socket)).className, "Exception");

  // A null source gives a null exception_ptr rather than throwing.
  EXPECT_EQ(CloneException(nullptr), nullptr);
}

}  // namespace
}  // namespace zbx::secure
