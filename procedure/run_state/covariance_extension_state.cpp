/*
 * Holds the extension, an estimator and the estimator's table of per-thread objects, and releases
 * them in the reverse of that order. Release, which stops at a failure, and ReleaseQuietly, which
 * ignores failures, share one cursor into the table, so the second can finish what the first
 * began. AdoptExtension has to come before AdoptEstimator, since it first releases everything
 * held.
 */
#include "procedure/run_state/covariance_extension_state.h"

#include <algorithm>
#include <utility>

namespace kestrel {

CovarianceExtensionState::~CovarianceExtensionState() { ReleaseQuietly(); }

// The request is copied, while the pointers and counts are exchanged for null and 0, so the other
// state's destructor finds nothing to release a second time.
CovarianceExtensionState::CovarianceExtensionState(CovarianceExtensionState&& other) noexcept
    : request(other.request),
      per_thread_objects_(std::exchange(other.per_thread_objects_, nullptr)),
      per_thread_count_(std::exchange(other.per_thread_count_, 0)),
      next_per_thread_(std::exchange(other.next_per_thread_, 0)),
      estimator_(std::exchange(other.estimator_, nullptr)),
      extension_(std::exchange(other.extension_, nullptr)) {}

CovarianceExtensionState& CovarianceExtensionState::operator=(CovarianceExtensionState&& other) noexcept {
  if (this == &other) return *this;
  // What this state holds must be released first, as the pointers to it are overwritten below.
  ReleaseQuietly();
  request = other.request;
  per_thread_objects_ = std::exchange(other.per_thread_objects_, nullptr);
  per_thread_count_ = std::exchange(other.per_thread_count_, 0);
  next_per_thread_ = std::exchange(other.next_per_thread_, 0);
  estimator_ = std::exchange(other.estimator_, nullptr);
  extension_ = std::exchange(other.extension_, nullptr);
  return *this;
}

void CovarianceExtensionState::AdoptExtension(nuv::ExtensionObject* extension) {
  ReleaseQuietly();
  extension_ = extension;
}

void CovarianceExtensionState::AdoptEstimator(CovarianceEstimatorObject* estimator) {
  estimator_ = estimator;
  per_thread_objects_ = estimator != nullptr ? estimator->per_thread_objects : nullptr;
  // The extension may make fewer per-thread objects than the request asked
  // for (it has a largest count of its own): its own count says how many
  // entries the table has.
  per_thread_count_ = per_thread_objects_ != nullptr ? std::max(estimator->per_thread_count, 0) : 0;
  next_per_thread_ = 0;
}

int CovarianceExtensionState::Release() {
  while (next_per_thread_ < per_thread_count_) {
    // The cursor moves on before the release is called, so an object that fails is not released
    // again: if the second of 4 fails, next_per_thread_ is already 2 and ReleaseQuietly starts at
    // the third.
    CovarianceExtensionObject* object = per_thread_objects_[next_per_thread_++];
    if (object == nullptr || object->release == nullptr) continue;
    if (const int status = object->release(object); status != 0) return status;
  }
  ReleaseEstimatorAndExtension();
  return 0;
}

void CovarianceExtensionState::ReleaseQuietly() noexcept {
  while (next_per_thread_ < per_thread_count_) {
    CovarianceExtensionObject* object = per_thread_objects_[next_per_thread_++];
    if (object != nullptr && object->release != nullptr) object->release(object);
  }
  ReleaseEstimatorAndExtension();
}

void CovarianceExtensionState::ReleaseEstimatorAndExtension() noexcept {
  // The per-thread table belongs to the estimator: it goes with it.
  per_thread_objects_ = nullptr;
  per_thread_count_ = 0;
  next_per_thread_ = 0;
  // The estimator goes before the extension, and each pointer is nulled afterwards, which makes a
  // second call do nothing.
  if (estimator_ != nullptr && estimator_->release != nullptr) estimator_->release(estimator_);
  estimator_ = nullptr;
  if (extension_ != nullptr && extension_->release != nullptr) extension_->release(extension_);
  extension_ = nullptr;
}

}  // namespace kestrel
