# Test sources built alone, outside the unity batches: each defines a file-local
# name (a helper, a fixture record) that another test file of its folder defines
# too. Rename the clash or add the file here when a batch fails to compile.
set(KESTREL_TESTS_BUILT_ALONE
  tests/estimation/ar_gauss_newton_test.cpp
  tests/estimation/ar_restricted_test.cpp
  tests/host_extensions/qzehccme_hc_test.cpp
  tests/kernels/full_symmetric_eigen_test.cpp
  tests/kernels/householder_qr_test.cpp
  tests/kernels/singular_value_test.cpp
  tests/procedure/ar_restricted_test.cpp
  tests/procedure/break_points_test.cpp
  tests/procedure/debug_options_test.cpp
  tests/procedure/durbin_watson_exact_test.cpp
  tests/procedure/fit_graphs_test.cpp
  tests/procedure/garch_not_estimated_outest_test.cpp
  tests/procedure/garch_variance_restrict_test.cpp
  tests/procedure/fit_plot_flags_test.cpp
  tests/procedure/estimable_columns_test.cpp
  tests/procedure/exact_fit_test.cpp
  tests/procedure/pdl_empty_fields_test.cpp
  tests/procedure/restrict_overflow_test.cpp
  tests/procedure/iteration_history_test.cpp
  tests/procedure/merlin_fit_test.cpp
  tests/procedure/pdl_sample_support_test.cpp
  tests/procedure/model_data/hetero_rows_through_host_test.cpp
  tests/procedure/model_data/kestrel_rows_through_host_test.cpp
  tests/procedure/pdl_final_test.cpp
  tests/procedure/regression_tests_end_to_end_test.cpp
  tests/procedure/restrict_statement_test.cpp
  tests/procedure/residual_series/residual_series_test.cpp
  tests/procedure/residual_series/series_after_fit_test.cpp
  tests/variance/variance_constraint_set_test.cpp
  tests/procedure/robust_covariance_test.cpp
  tests/procedure/engine_crawl_same_maximum_test.cpp
  tests/procedure/grid_second_start_test.cpp
  tests/procedure/power_term_ends_test.cpp
)
