// The code of record_layer.h: record framing, dispatch, key installation and the sequence guard.
#include "secure/transport/record_layer.h"

#include <algorithm>

#include "secure/base/package_random.h"

namespace zbx::secure {
namespace {

TScPipeOptions OutputPipeOptions() {
  TScPipeOptions options;
  options.MinimumSegmentSize = 4096;
  options.PauseWriterThreshold = 0;
  options.ResumeWriterThreshold = 0;
  return options;
}

// Room the record layer asks of the pipe beyond the plaintext of one record.
constexpr int32_t kRecordReserve = 2048;
static_assert(kRecordReserve >= kRecordHeaderSize + kMaxRecordOverhead);

int32_t ReadLength(const uint8_t* p) { return (p[0] << 8) | p[1]; }

}  // namespace

TRecordLayer::TRecordLayer(TScSecurityOptions* options, THandshakeLayerClass handshakeLayerClass)
    : options_(options), handshakeLayerClass_(handshakeLayerClass), random_(&PackageRandom()),
      outputPipe_(OutputPipeOptions()) {
  if (options_ == nullptr || handshakeLayerClass_ == nullptr) throw EScError(seInvalidInputArgs);
  CreateHandshakeLayer();
}

TRecordLayer::~TRecordLayer() = default;

void TRecordLayer::CreateHandshakeLayer() {
  handshakeLayer_ = handshakeLayerClass_(this, options_);
  if (!handshakeLayer_) throw EScError(seInvalidInputArgs);
}

void TRecordLayer::Reset() {
  std::lock_guard<std::recursive_mutex> send(sendLock_);
  std::lock_guard<std::recursive_mutex> output(outputLock_);
  handshakeLayer_.reset();
  write_.Clear();
  read_.Clear();
  readUpdateRequested_ = false;
  writeUpdateRequested_ = false;
  emptyRecords_ = 0;
  warningAlerts_ = 0;
  earlyDataSkip_ = 0;
  maxExpansion_ = 2048;
  ResetFragmentLimits();
  CreateHandshakeLayer();
}

void TRecordLayer::SetRandom(IScRandom* random) { random_ = random != nullptr ? random : &PackageRandom(); }

void TRecordLayer::SetWriteKeys(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& fixedIV,
                                std::unique_ptr<THashAlgorithm> mac) {
  std::lock_guard<std::recursive_mutex> guard(sendLock_);
  try {
    write_.SetKeys(std::move(cipher), fixedIV.data(), static_cast<int32_t>(fixedIV.size()), std::move(mac), *random_);
    writeUpdateRequested_ = false;
  } catch (const ERecordFault& fault) {
    handshakeLayer_->SendFatalAlert(fault.Alert, fault.ErrorCode());
  }
}

void TRecordLayer::SetReadKeys(std::unique_ptr<TSymmetricAlgorithm> cipher, const TBytes& fixedIV,
                               std::unique_ptr<THashAlgorithm> mac) {
  try {
    read_.SetKeys(std::move(cipher), fixedIV.data(), static_cast<int32_t>(fixedIV.size()), std::move(mac));
    readUpdateRequested_ = false;
  } catch (const ERecordFault& fault) {
    handshakeLayer_->SendFatalAlert(fault.Alert, fault.ErrorCode());
  }
  // No decompressor is ever installed.
  maxExpansion_ = handshakeLayer_->GetProtocolVersion() == spTls13 ? 256 : 1024;
}

// --- fragment limits ---

void TRecordLayer::SetMaxFragmentLength(int32_t length) {
  maxFragmentLength_ = std::clamp(length, 1, kMaxFragmentLength);
  peerRecordSizeLimit_ = 0;
  ownRecordSizeLimit_ = 0;
}

void TRecordLayer::SetPeerRecordSizeLimit(int32_t limit) { peerRecordSizeLimit_ = std::max(limit, 0); }

void TRecordLayer::SetOwnRecordSizeLimit(int32_t limit) { ownRecordSizeLimit_ = std::max(limit, 0); }

void TRecordLayer::ResetFragmentLimits() {
  maxFragmentLength_ = kMaxFragmentLength;
  peerRecordSizeLimit_ = 0;
  ownRecordSizeLimit_ = 0;
}

namespace {

// A record_size_limit in plaintext bytes: under TLS 1.3 it counts the inner content type.
int32_t LimitOf(int32_t fragmentLimit, int32_t recordSizeLimit, TScSSLProtocol protocol) {
  if (recordSizeLimit <= 0) return fragmentLimit;
  return std::clamp(recordSizeLimit - (protocol == spTls13 ? 1 : 0), 1, fragmentLimit);
}

}  // namespace

int32_t TRecordLayer::OutgoingFragmentLimit() const {
  return LimitOf(maxFragmentLength_, peerRecordSizeLimit_, handshakeLayer_->GetProtocolVersion());
}

int32_t TRecordLayer::IncomingFragmentLimit() const {
  return LimitOf(maxFragmentLength_, ownRecordSizeLimit_, handshakeLayer_->GetProtocolVersion());
}

// --- sending ---

bool TRecordLayer::KeyUpdateAllowed() const {
  if (handshakeLayer_->GetProtocolVersion() == spTls13) return true;
  return options_->Entity == ceServer ? options_->AllowRenegotiation : options_->UseClientInitiatedRenegotiation;
}

void TRecordLayer::SendData(const uint8_t* buffer, int32_t count, TScContentType contentType) {
  std::lock_guard<std::recursive_mutex> guard(sendLock_);
  // After a fatal alert nothing more goes out (the alert itself is sent before the mark).
  if (handshakeLayer_->ConnectionFailed()) throw EScError(seConnectionClosed);
  writeInfo_.ContentType = contentType;
  auto version = TScSSLVersionHelper::ProtocolToWire(handshakeLayer_->GetProtocolVersion());
  writeInfo_.Version[0] = version[0];
  writeInfo_.Version[1] = version[1];
  int32_t limit = OutgoingFragmentLimit();
  int32_t done = 0;
  do {
    int32_t chunk = std::min(count - done, limit);
    Protect(buffer + done, chunk);
    done += chunk;
  } while (done < count);
  if (write_.Sequence > kSequenceGuard && !writeUpdateRequested_ && KeyUpdateAllowed()) {
    handshakeLayer_->RequestKeyUpdate();
    writeUpdateRequested_ = handshakeLayer_->UpdatePending();
  }
}

void TRecordLayer::SendHandshakeMessage(const THandshakeMessage& message) {
  const uint8_t* start = message.Bytes() + message.Start - THandshakeMessage::kHeaderSize;
  SendData(start, message.Finish - message.Start + THandshakeMessage::kHeaderSize, ctHandshake);
}

void TRecordLayer::Protect(const uint8_t* data, int32_t length) {
  TScSSLProtocol protocol = handshakeLayer_->GetProtocolVersion();
  // Under TLS 1.3 the compatibility ChangeCipherSpec of the handshake travels in clear.
  bool clear = protocol == spTls13 && writeInfo_.ContentType == ctChangeCipherSpec && handshakeLayer_->Handshaking();
  TScPipeWriter& writer = outputPipe_.Writer();
  TScMemoryRef memory = writer.GetMemory(length + kRecordReserve);
  int32_t n = write_.Protect(memory.Data(), data, length, writeInfo_.ContentType, writeInfo_.Version, protocol, clear,
                             *random_);
  writeInfo_.RecordLength = n - kRecordHeaderSize;
  writer.Advance(n);
  TScFlushResult flushed = writer.Flush(-1, nullptr);
  if ((flushed.IsCanceled || flushed.IsCompleted) && !flushFailing_) {
    // The alert itself goes through this pipe: report once, never recursively.
    flushFailing_ = true;
    try {
      handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seErrorHandshakeProcedure);
    } catch (...) {
      flushFailing_ = false;
      throw;
    }
  }
}

// --- receiving ---

int32_t TRecordLayer::NeededBytes(TRecordMessage& input) {
  int32_t available = input.Filled - input.Offset;
  if (available < kRecordHeaderSize) {
    input.RecordLength = 0;
    return available == 0 ? 0 : kRecordHeaderSize - available;
  }
  const uint8_t* header = input.Data->data() + input.Offset;
  // A header of no known content type (an SSL 2.0 hello among them) is refused before its body
  // is waited for.
  if (ContentTypeFromWire(header[0]) == ctUnknown) handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seUnknownMessageType);
  input.RecordLength = ReadLength(header + 3);
  if (input.RecordLength > IncomingFragmentLimit() + maxExpansion_)
    handshakeLayer_->SendFatalAlert(adRecordOverflow, seInvalidMessageLength);
  return input.RecordLength + kRecordHeaderSize - available;
}

void TRecordLayer::Unprotect(TRecordMessage& input) {
  uint8_t* record = input.Data->data() + input.Offset;
  input.Output = input.Data;
  TScSSLProtocol protocol = handshakeLayer_->GetProtocolVersion();
  bool clear = !read_.Active();
  if (!clear && protocol == spTls13 && input.ContentType != ctApplicationData) {
    // Under TLS 1.3 only the compatibility ChangeCipherSpec of the handshake travels in clear, and
    // an alert of a peer that has not taken the handshake keys yet (before its first protected
    // record); anything else outside an application-data record is out of place.
    const bool handshaking = handshakeLayer_->Handshaking();
    clear = handshaking && (input.ContentType == ctChangeCipherSpec ||
                            (input.ContentType == ctAlert && read_.Sequence == 0 && input.RecordLength == 2));
    if (!clear) handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
  }
  if (clear) {
    input.PlainLength = input.RecordLength;
    input.Offset += kRecordHeaderSize;
    return;
  }
  try {
    TUnprotectedRecord plain = read_.Unprotect(record, input.RecordLength, protocol);
    input.ContentType = plain.ContentType;
    input.PlainLength = plain.PlainLength;
    input.Offset += plain.PlainOffset;
    // The inner plaintext counts its type byte and padding against the limit.
    if (protocol == spTls13 && plain.InnerLength > IncomingFragmentLimit() + 1)
      handshakeLayer_->SendFatalAlert(adRecordOverflow, seInvalidMessageLength);
    // The peer's first record that deprotects ends its early data.
    earlyDataSkip_ = 0;
  } catch (const ERecordFault& fault) {
    if (fault.Alert == adBadRecordMac && SkipEarlyRecord(input)) return;
    handshakeLayer_->SendFatalAlert(fault.Alert, fault.ErrorCode());
  }
}

bool TRecordLayer::SkipEarlyRecord(TRecordMessage& input) {
  if (earlyDataSkip_ == 0 || earlyDataSkip_ < input.RecordLength || input.ContentType != ctApplicationData)
    return false;
  earlyDataSkip_ -= input.RecordLength;
  input.PlainLength = -1;
  return true;
}

void TRecordLayer::SkipEarlyData(int32_t limit) { earlyDataSkip_ = std::max(limit, 0); }

uint8_t TRecordLayer::ProcessRecords(TRecordMessage& input, TReceiveBuffer* receiver, int32_t& needed) {
  if (handshakeLayer_->ConnectionFailed()) throw EScError(seConnectionClosed);
  uint8_t result = kRecordChangeCipherSpec;
  needed = NeededBytes(input);
  // Every complete record is consumed, an empty one too.
  while (needed < 1 && input.Filled - input.Offset >= kRecordHeaderSize) {
    const uint8_t* header = input.Data->data() + input.Offset;
    int32_t recordEnd = input.Offset + kRecordHeaderSize + input.RecordLength;
    input.ContentType = ContentTypeFromWire(header[0]);
    input.Version[0] = header[1];
    input.Version[1] = header[2];
    // Early data a server does not take: before the handshake keys (after a HelloRetryRequest) every
    // application-data record, after them those that do not deprotect, are passed over.
    if (!read_.Active() && SkipEarlyRecord(input)) {
      input.Offset = recordEnd;
      needed = NeededBytes(input);
      continue;
    }
    Unprotect(input);
    if (input.PlainLength < 0) {
      input.Offset = recordEnd;
      needed = NeededBytes(input);
      continue;
    }
    if (input.PlainLength > IncomingFragmentLimit())
      handshakeLayer_->SendFatalAlert(adRecordOverflow, seInvalidMessageLength);
    // Under TLS 1.3 no other record comes between the records of one handshake message; before
    // the version is known (a hello in pieces) the handshake layer decides once it is.
    if (input.ContentType != ctHandshake && handshakeLayer_->MessageIncomplete()) {
      if (handshakeLayer_->GetProtocolVersion() == spTls13)
        handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
      handshakeLayer_->NoteRecordInsideMessage();
    }
    if (input.ContentType != ctAlert) warningAlerts_ = 0;
    if (input.PlainLength > 0) {
      emptyRecords_ = 0;
    } else if (input.ContentType == ctHandshake || input.ContentType == ctAlert ||
               input.ContentType == ctChangeCipherSpec) {
      // These content types never come empty.
      handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
    } else if (++emptyRecords_ > kMaxEmptyRecords) {
      // Empty records cost the peer nothing: a run of them ends the connection.
      handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
    }
    switch (input.ContentType) {
      case ctApplicationData:
        if (handshakeLayer_->Handshaking())
          handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seErrorHandshakeProcedure);
        // While this side's renegotiation hello waits for its answer, what comes is kept for later
        // reads whether or not the application reads meanwhile (the handshake's records may lie
        // behind it): a peer that leaves the hello unanswered may not fill memory with data.
        if (receiver != nullptr && input.PlainLength > 0 && handshakeLayer_->HoldsWrites() &&
            receiver->Count() > kMaxDataWhileHelloUnanswered - input.PlainLength)
          handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seErrorHandshakeProcedure);
        if (input.PlainLength > 0) handshakeLayer_->NoteApplicationData();
        if (receiver != nullptr && input.PlainLength > 0)
          receiver->Write(input.Output->data(), input.Offset, input.PlainLength);
        result = kRecordProcessed;
        break;
      case ctChangeCipherSpec: result = handshakeLayer_->ProcessChangeCipherSpec(input); break;
      case ctHandshake: result = handshakeLayer_->ProcessHandshakeRecord(input); break;
      case ctAlert:
        result = handshakeLayer_->ProcessAlert(input);
        // Ignored warnings cost the peer nothing either.
        if (result == kRecordProcessed && ++warningAlerts_ > kMaxWarningAlerts)
          handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seUnexpectedPacketType);
        break;
      default: handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seUnknownMessageType);
    }
    input.Offset = recordEnd;
    if (result == kRecordCloseNotify) break;
    needed = NeededBytes(input);
  }
  input.Compact();
  if (KeyUpdateAllowed() && !handshakeLayer_->UpdatePending()) {
    // Once per key set: after the peer refused the request the connection goes on with its keys.
    if (read_.Sequence > kSequenceGuard && !readUpdateRequested_) {
      handshakeLayer_->RequestKeyUpdate();
      readUpdateRequested_ = handshakeLayer_->UpdatePending();
    }
  } else if (handshakeLayer_->UpdatePending() && read_.Sequence > kSequenceGuard + kSequenceGuardGrace) {
    handshakeLayer_->SendFatalAlert(adUnexpectedMessage, seErrorHandshakeProcedure);
  }
  return result;
}

// --- handshake layer calls ---

void TRecordLayer::StartHandshake() {
  std::lock_guard<std::recursive_mutex> guard(sendLock_);
  handshakeLayer_->StartHandshake();
}

void TRecordLayer::SendCloseNotify() {
  std::lock_guard<std::recursive_mutex> guard(sendLock_);
  handshakeLayer_->SendCloseNotify();
}

bool TRecordLayer::IsHandshaking() const { return handshakeLayer_->Handshaking(); }

bool TRecordLayer::HoldsWrites() const { return handshakeLayer_->HoldsWrites(); }

void TRecordLayer::StopHandshaking() { handshakeLayer_->SetHandshaking(false); }

}  // namespace zbx::secure
