#pragma once
// The transports' named message strings.
#include <cstdint>
#include <string>

namespace zbx::secure {

inline constexpr const char* SInvalidInputArgs = "Input/Output error";
inline constexpr const char* SReadNoWaitInternalError = "ReadNoWait internal error";
inline constexpr const char* SReadStringTooLarge = "Read string is too large to process";
inline constexpr const char* SFunctionNotOverriden = "The %s function must be overriden";
inline constexpr const char* SSocketNotConnected = "Socket not connected";
inline constexpr const char* SSocketError = "Socket error";
inline constexpr const char* SUnknownSocketError = "Unknown socket error";
inline constexpr const char* SSocketAborted = "Socket was aborted";
inline constexpr const char* SCannotChangeHost = "Cannot change host for the active connection";
inline constexpr const char* SErrorOnDataWaiting =
    "Error on data waiting from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SErrorOnDataReading =
    "Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SErrorOnDataWriting =
    "Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SInvalidSocketWrite = "Error on data writing to the connection: Invalid socket";
inline constexpr const char* SErrorOnRetrievingOptions =
    "Error on retrieving socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SUnknownHost = "Unknown host '%s'.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SCannotCreateSocket = "Cannot create TCP/IP socket:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SCannotBind = "Cannot bind to address '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SCannotConnect =
    "Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr const char* SConnectionTimedOut = "Cannot connect to server on host '%s': Connection timed out";
inline constexpr const char* SSocksAccessDenied = "Socks access denied";
inline constexpr const char* SUnknownSocksAddressType = "Unknown Socks address type";
inline constexpr const char* SSocksResponseTooLarge = "Socks response is too large";
inline constexpr const char* SSocksReplyVersion = "Socks reply has a wrong version";
inline constexpr const char* SProxyReplyCutShort = "The proxy closed the connection before its reply was complete";
inline constexpr const char* SReadTimedOut = "The reading timed out after %d milliseconds";
inline constexpr const char* SWriteTimedOut = "The writing timed out after %d milliseconds";
inline constexpr const char* SWritePeerEnded = "The peer ended the connection before the writing was complete";
// The code of the SocketException of a TLS read whose time-out passed (a plain one has EAGAIN).
inline constexpr int32_t kReadTimedOutCode = 503;
inline constexpr const char* SHttpResponseTooLarge = "HTTP response is too large";
inline constexpr const char* SUnknownHttpVersion = "Unknown HTTP version: ";
inline constexpr const char* SHttpError = "HTTP error: ";
// Refusals of our own: fields SOCKS5 cannot carry, header lines a caller could smuggle in.
inline constexpr const char* SSocksFieldTooLong = "Socks %s is too long (%d bytes; at most 255)";
inline constexpr const char* SInvalidConnectField = "Invalid character in the proxy request's %s";

}  // namespace zbx::secure

#include <string>

namespace zbx::secure {

// printf-style filling of the texts above (the socket texts show a code as "%d($%X)").
std::string FormatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A socket text with the system's message for `code`: "%s" message, "%d" and "%X" the code.
std::string SocketErrorMessage(const char* format, int code);
// The same with a host named first ("'%s'").
std::string SocketErrorMessage(const char* format, const std::string& host, int code);

}  // namespace zbx::secure
