# Module and host sources built alone, outside the unity batches of
# kestrel_module and nuvhost: each defines a file-local name (a helper, a
# constant, a using-declaration) that another source of its batch defines
# too, or would take another file's overload in a batch. Rename the clash or
# add the file here when a batch fails to compile.
set(KESTREL_SOURCES_BUILT_ALONE
  design/level_order.cpp
  design/level_record_index.cpp
  design/levelize_driver.cpp
  design/levelize_pass.cpp
  design/levelize_rows.cpp
  design/levelize_threaded.cpp
  design/observation_map.cpp
  design/row_plan.cpp
  estimation/ar_gauss_newton.cpp
  estimation/ar_gauss_newton_pass.cpp
  estimation/ar_transform.cpp
  estimation/ar_transformed_pass.cpp
  estimation/ar_yule_walker.cpp
  estimation/covariance_request.cpp
  estimation/linear_restrictions.cpp
  estimation/ols_pass.cpp
  estimation/pdl_terms.cpp
  estimation/residual_autocovariances.cpp
  estimation/residual_errors.cpp
  estimation/series_test_passes.cpp
  estimation/sweep_cross_products.cpp
  host/extensions/qzehccme/robust_covariance.cpp
  host/extensions/qzescbp/break_regression.cpp
  kernels/bunch_kaufman_inverse.cpp
  procedure/graphs/fit_plot_data.cpp
  kernels/message_texts.cpp
  kernels/parallel_sweep.cpp
  kernels/scaled_symmetric_inverse.cpp
  kernels/tridiagonal_eigenvectors.cpp
  optimizer/techniques/trust_region.cpp
)
foreach(_alone ${KESTREL_SOURCES_BUILT_ALONE})
  set_source_files_properties(${CMAKE_SOURCE_DIR}/${_alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
# The grammar tables the generator writes name their arrays alike (kT1, ...).
foreach(_grammar kestrel merlin)
  set_source_files_properties(${CMAKE_BINARY_DIR}/generated/procedure/grammar/${_grammar}_tables.cpp
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
