// HttpException, its cloner, and the status-code ordinal table.
#include "secure/transport/http_exception.h"

#include "secure/base/clone_exception.h"

namespace zbx::secure {
namespace {

// Ordinals 0 to 63 in order; 302, 303 and 307 appear twice and the later copies are never found.
constexpr int16_t kStatusCodes[64] = {
    202, 208, 502, 400, 409, 100, 201, 103, 417, 424, 403, 302, 504, 410, 505, 226,
    507, 500, 411, 423, 508, 405, 421, 301, 300, 207, 511, 204, 203, 406, 510, 404,
    501, 304, 200, 206, 402, 308, 412, 428, 102, 407, 302, 307, 303, 416, 413, 431,
    408, 414, 205, 303, 503, 101, 307, 429, 401, 451, 422, 415, 306, 426, 305, 506};

std::exception_ptr CloneHttpException(const Exception& source) {
  const auto& e = static_cast<const HttpException&>(source);
  return std::make_exception_ptr(HttpException(e.StatusNumber(), e.what(), e.ResponseText()));
}

}  // namespace

TScHttpStatusCode HttpStatusCodeOf(int32_t status) {
  for (int i = 0; i < 64; ++i)
    if (kStatusCodes[i] == status) return static_cast<TScHttpStatusCode>(i);
  return kHttpStatusOther;
}

int32_t HttpStatusNumber(TScHttpStatusCode ordinal) { return ordinal < 64 ? kStatusCodes[ordinal] : 0; }

void RegisterHttpExceptionCloner() { RegisterExceptionCloner("HttpException", CloneHttpException); }
void UnregisterHttpExceptionCloner() { UnregisterExceptionCloner("HttpException"); }

}  // namespace zbx::secure
