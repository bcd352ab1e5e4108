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
  diagnostics/dw_pvalue_by_imhof.cpp
  diagnostics/ers_test.cpp
  diagnostics/independence_test_kinds.cpp
  diagnostics/test_regression.cpp
  distributions/detail/gamma_evaluations.cpp
  distributions/durbin_watson/dw_pvalues.cpp
  distributions/durbin_watson/dw_row_reader.cpp
  distributions/durbin_watson/dw_statistics.cpp
  distributions/durbin_watson/dw_step.cpp
  distributions/incomplete_gamma.cpp
  distributions/log_gamma.cpp
  distributions/normal_cdf.cpp
  distributions/safe_pow.cpp
  distributions/tail_probabilities.cpp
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
  kernels/message_texts.cpp
  kernels/parallel_sweep.cpp
  kernels/scaled_symmetric_inverse.cpp
  kernels/tridiagonal_eigenvectors.cpp
  optimizer/framework/derivative_tests.cpp
  optimizer/framework/difference_gradient.cpp
  optimizer/framework/difference_hessian.cpp
  optimizer/framework/fd_intervals.cpp
  optimizer/framework/host_table_output.cpp
  optimizer/framework/iteration_history.cpp
  optimizer/framework/result_tables.cpp
  optimizer/numerics/qp_active_set.cpp
  optimizer/numerics/reduced_space.cpp
  optimizer/techniques/sqp.cpp
  optimizer/techniques/sqp_subproblem.cpp
  optimizer/techniques/trust_region.cpp
  optimizer/techniques/trust_region_step.cpp
  outputs/outest_variance_rows.cpp
  procedure/fit_report/durbin_watson_section.cpp
  procedure/fit_report/series_test_rows.cpp
  procedure/fit_report/stationarity_section.cpp
  procedure/merlin/lag_distribution.cpp
  procedure/merlin/merlin_estimation.cpp
  procedure/merlin/merlin_models.cpp
  procedure/merlin/merlin_results.cpp
  procedure/merlin/merlin_rows.cpp
  procedure/merlin/pdl_statement.cpp
  procedure/messages/reported_messages.cpp
  procedure/model_tables/model_setup_options.cpp
  procedure/model_tables/model_setup_tables.cpp
  procedure/outest/outest_model_rows.cpp
  procedure/restrictions/kestrel_hypotheses.cpp
  procedure/restrictions/merlin_statements.cpp
  procedure/restrictions/restriction_equations.cpp
  procedure/settings/decode_model_settings.cpp
  procedure/statements/restriction_set.cpp
  tables/break_point_tables.cpp
  tables/chow_reset_tables.cpp
  tables/durbin_watson_table.cpp
  tables/fit_statistics.cpp
  tables/fit_summary.cpp
  tables/godfrey_table.cpp
  tables/hypothesis_tables.cpp
  tables/independence_tables.cpp
  tables/misc_stat_table.cpp
  tables/parameter_estimates.cpp
  tables/stationarity_tables.cpp
  tables/table_writer.cpp
)
foreach(_alone ${KESTREL_SOURCES_BUILT_ALONE})
  set_source_files_properties(${CMAKE_SOURCE_DIR}/${_alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
# The grammar tables the generator writes name their arrays alike (kT1, ...).
foreach(_grammar kestrel merlin)
  set_source_files_properties(${CMAKE_BINARY_DIR}/generated/procedure/grammar/${_grammar}_tables.cpp
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
