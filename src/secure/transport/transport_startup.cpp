// The code of transport_startup.h: the secure transport's start-up steps (after the secure package base's). Used by
// start-up.
#include "secure/transport/transport_startup.h"

#include "platform/timer_thread.h"
#include "secure/transport/alert_description.h"
#include "secure/transport/async_event_processor.h"
#include "secure/transport/connection_pool.h"
#include "secure/transport/http_crl_downloader.h"
#include "secure/transport/http_exception.h"
#include "secure/transport/memory_pool.h"
#include "secure/transport/protocol_service_factories.h"
#include "secure/transport/session_ticket_protection.h"
#include "secure/transport/session_types.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/vio_socket.h"

namespace zbx::secure {
namespace {

// Each entry pairs a start-up action with the action that undoes it. The entries are handed out in
// the order listed, from the socket library first to the protocol services' registration last.
constexpr StartupStep kSteps[] = {
    {InitSocketLibrary, FiniSocketLibrary},
    {RegisterSocketExceptionCloner, UnregisterSocketExceptionCloner},
    {InitFFDHEGroups, FiniFFDHEGroups},
    {InitMemoryPool, FiniMemoryPool},
    {InitAsyncEventProcessor, FiniAsyncEventProcessor},
    {RegisterAlertErrorCloner, UnregisterAlertErrorCloner},
    {RegisterHttpExceptionCloner, UnregisterHttpExceptionCloner},
    {TScConnectionPoolManager::InitRegistry, TScConnectionPoolManager::FiniRegistry},
    {InstallHttpCRLDownloader, RemoveHttpCRLDownloader},
    {InitSessionTicketKeys, FiniSessionTicketKeys},
    {RegisterProtocolServices, UnregisterProtocolServices},
};

}  // namespace

// The span views this static table, so it stays valid for the life of the program.
std::span<const StartupStep> SecureTransportStartupSteps() { return kSteps; }

void StopSecureTransportThreads() {
  // The asynchronous event processor's worker is stopped before every timer thread.
  StopAsyncEventProcessor();
  platform::StopAllTimerThreads();
}

}  // namespace zbx::secure
