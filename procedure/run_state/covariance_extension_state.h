#pragma once
// The covariance extension as the step holds it: the request record
// exchanged with the extension, and the extension objects the step owns.
//
// The step releases them when it ends normally (Release, whose status the
// handler reports). A step can also end by unwinding: the host ends a failed
// step by unwinding the module's frames, so the run state is dropped without
// the handler's last statements running. The destructor releases whatever
// is still held then, so that no path leaves the extension behind.
#include <cstdint>

#include "estimation/covariance_request.h"
#include "interface/covariance_request.h"
#include "interface/host_object.h"

namespace kestrel {

using CovarianceExtensionObject = nuv::CovarianceExtensionObject;
using CovarianceEstimatorObject = nuv::CovarianceEstimatorObject;

class CovarianceExtensionState {
 public:
  CovarianceExtensionState() = default;
  ~CovarianceExtensionState();
  CovarianceExtensionState(const CovarianceExtensionState&) = delete;
  CovarianceExtensionState& operator=(const CovarianceExtensionState&) = delete;
  // A move hands the objects over: the moved-from state holds nothing.
  CovarianceExtensionState(CovarianceExtensionState&& other) noexcept;
  CovarianceExtensionState& operator=(CovarianceExtensionState&& other) noexcept;

  // Takes the extension the host loaded; the step releases it last.
  void AdoptExtension(nuv::ExtensionObject* extension);
  // Takes the estimator made from the request, with its per-thread objects
  // (as many as the estimator says it made, which may be fewer than the
  // request's thread count).
  void AdoptEstimator(CovarianceEstimatorObject* estimator);

  nuv::ExtensionObject* extension() const { return extension_; }
  CovarianceEstimatorObject* estimator() const { return estimator_; }

  // Releases the per-thread objects in order, then the estimator, then the
  // extension, and returns 0. A per-thread object whose release answers a
  // nonzero status stops the release there and that status is returned: the
  // caller reports it and ends the step, and the destructor releases the
  // rest as the step unwinds.
  int Release();
  // Releases everything still held, ignoring the statuses (a step that is
  // already ending, or an extension that was only partly set up).
  void ReleaseQuietly() noexcept;

  CovarianceRequestRecord request{};

 private:
  CovarianceExtensionObject** per_thread_objects_ = nullptr;
  std::int32_t per_thread_count_ = 0;
  std::int32_t next_per_thread_ = 0;  // the first per-thread object not yet released
  CovarianceEstimatorObject* estimator_ = nullptr;
  nuv::ExtensionObject* extension_ = nullptr;

  void ReleaseEstimatorAndExtension() noexcept;
};

}  // namespace kestrel
