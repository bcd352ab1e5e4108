// The host's output templates, compiled in so that the host needs no data
// file at run time. This is templates.txt word for word; a test checks that
// the two agree, so edit templates.txt and copy it here.
#include "host/output/template_catalogue.h"

namespace nuvhost::ozr {

// Returns a view, not a copy. The text has static storage, so the view and any part cut from it
// stay valid for the whole run, and the call costs nothing worth caching.
// TemplateCatalogue::Builtin parses it on first use and passes no place for an error, so one
// unreadable line, a path given twice (case ignored) or an entry before the first template leaves
// the host with no built-in templates at all. After changing the text, run Parse on it with an
// error string: that names the line and the cause.
std::string_view EmbeddedTemplateText() {
  // A raw string, so quotes, backslashes and parentheses in titles stand as they are; only a
  // closing parenthesis followed by TEMPLATES and a quote ends it. Parse gives the bar a meaning
  // in column lines: it separates fields, so a heading cannot contain one. That is why absolute
  // values are written "Pr > abs(t)": with bars around the t, the line would split into more than
  // three fields and be refused. A line ending in a bar, such as "Lags | Lags |", has an empty
  // format. A # starts a comment only as the first character of a trimmed line.
  static constexpr std::string_view kText = R"TEMPLATES(
# Output templates of the stand-in host.
#
# Each template gives the title shown over an output object and, for the
# columns it knows, the heading and the format the listing uses. A column
# the template leaves without a heading is headed by the module's label (or
# its name); a column without a template format is shown with the width and
# decimals the module passed. {Name} in a title is replaced by the object's
# template variable Name when it has one.
#
#   template <path>
#   title <text>
#   column <name> | <heading> | <format>

# ---- fit summary and serial correlation ------------------------------------

template fyn.kestrel.Dependent
title Dependent Variable

template fyn.kestrel.FitSummary
title Fit Summary

template fyn.kestrel.SummaryDepVarCen
title Fit Summary (Centered Dependent Variable)

template fyn.kestrel.SummaryNoIntercept
title Fit Summary (No Intercept)

template fyn.kestrel.ClassLevels
title Class Level Information
column Class | Class |
column Levels | Levels |
column Values | Values |

template fyn.kestrel.MiscStat
title Miscellaneous Statistics
column Name | Statistic |
column StatVal | Value | BEST10.
column Pval | Prob | PVALUE6.4
column LabelPval | Label |

template fyn.kestrel.DWTest
title Durbin-Watson Statistics
column Order | Order |
column DW | DW |
column ProbDW | Pr < DW | PVALUE6.4
column ProbDWNeg | Pr > DW | PVALUE6.4

template fyn.kestrel.Godfrey
title Godfrey's Serial Correlation Test
column Alt | Alternative |
column LM | LM |
column ProbLM | Pr > LM | PVALUE6.4

template fyn.kestrel.ChowTest
title Structural Change Test
column Test | Test |
column BreakPoint | Break Point |
column NumDF | Num DF |
column DenDF | Den DF |
column FValue | F Value |
column ProbF | Pr > F | PVALUE6.4

template fyn.kestrel.ResetTest
title Ramsey's RESET Test
column Power | Power |
column Reset | RESET |
column ProbReset | Pr > F | PVALUE6.4

# ---- stationarity -----------------------------------------------------------

template fyn.kestrel.PhilPerron
title Phillips-Perron Unit Root Test
column Type | Type |
column Lags | Lags |
column Rho | Rho |
column ProbRho | Pr < Rho | PVALUE6.4
column Tau | Tau |
column ProbTau | Pr < Tau | PVALUE6.4

template fyn.kestrel.PhilOul
title Phillips-Ouliaris Cointegration Test
column Lags | Lags |
column Rho | Rho |
column Tau | Tau |

template fyn.kestrel.ADF
title Augmented Dickey-Fuller Unit Root Tests
column Type | Type |
column Lags | Lags |
column Rho | Rho |
column ProbRho | Pr < Rho | PVALUE6.4
column Tau | Tau |
column ProbTau | Pr < Tau | PVALUE6.4
column Fstat | F |
column ProbF | Pr > F | PVALUE6.4

template fyn.kestrel.EngleGranger
title Engle-Granger Cointegration Test
column Type | Type |
column Lags | Lags |
column Tau | Tau |
column ProbTau | Pr < Tau | PVALUE6.4

template fyn.kestrel.ERS
title Elliott-Rothenberg-Stock Unit Root Tests
column Type | Type |
column Lags | Lags |
column Var | Variance |
column PT | PT |
column ProbPT | Pr < PT |
column DFGLS | DF-GLS |
column ProbDFGLS | Pr < DF-GLS |

template fyn.kestrel.NgPerron
title Ng-Perron Unit Root Tests
column Type | Type |
column Method | Statistic |
column Lags | Lags |
column Var | Variance |
column Stat | Value |
column Pval | Prob |

template fyn.kestrel.KPSS
title {_Title}
column Type | Type |
column Lags | Lags |
column Eta | Eta |
column Prob | Pr > Eta | PVALUE6.4

# ---- independence and ARCH --------------------------------------------------

template fyn.kestrel.BDSTest
title BDS Test for Independence
column M | Embedding Dimension |
column D | Distance |
column Stat | BDS |
column PValue | Pr > abs(BDS) |

template fyn.kestrel.VNRRankTest
title Rank Version of von Neumann's Ratio Test
column Stat | RVN |
column Prob | Pr < RVN | PVALUE6.4

template fyn.kestrel.RunsTest
title Wald-Wolfowitz Runs Test
column Stat | Z |
column Prob | Pr > abs(Z) | PVALUE6.4

template fyn.kestrel.TurningPointTest
title Turning Point Test
column Stat | Z |
column Prob | Pr > abs(Z) | PVALUE6.4

template fyn.kestrel.ARCHTest
title Tests for ARCH Disturbances Based on OLS Residuals
column Order | Order |
column Q | Q |
column ProbQ | Pr > Q | PVALUE6.4
column LM | LM |
column ProbLM | Pr > LM | PVALUE6.4
column LK | LK |
column ProbLK | Pr > abs(LK) | PVALUE6.4
column WL | WL |
column ProbWL | Pr > WL | PVALUE6.4

template fyn.kestrel.ARCHTestAR
title Tests for ARCH Disturbances Based on Residuals
column Order | Order |
column Q | Q |
column ProbQ | Pr > Q | PVALUE6.4
column LM | LM |
column ProbLM | Pr > LM | PVALUE6.4
column LK | LK |
column ProbLK | Pr > abs(LK) | PVALUE6.4
column WL | WL |
column ProbWL | Pr > WL | PVALUE6.4

template fyn.kestrel.DependenceEquations
title Linear Dependence Equations

# ---- structural change ------------------------------------------------------

template fyn.kestrel.FitSummarySCBP
title Bai and Perron's Multiple Structural Change Tests: Fit Summary
column M | Number of Breaks |
column SSR | SSR |
column DFE | DFE |
column MSE | MSE |
column BIC | BIC |
column LWZ | LWZ |

template fyn.kestrel.BreakDatesSCBP
title Break Dates with Confidence Intervals
column M | Number of Breaks |
column I | Break |
column T | Date |
column LB10 | 90% Lower |
column UB10 | 90% Upper |
column LB5 | 95% Lower |
column UB5 | 95% Upper |
column LB2P5 | 97.5% Lower |
column UB2P5 | 97.5% Upper |
column LB1 | 99% Lower |
column UB1 | 99% Upper |

template fyn.kestrel.SupFSCBP
title Supremum F Tests Against a Fixed Number of Breaks
column M | Number of Breaks |
column Stat | Sup F |
column Prob | Prob | PVALUE6.4
column CV10 | 10% Critical Value |
column CV5 | 5% Critical Value |
column CV2P5 | 2.5% Critical Value |
column CV1 | 1% Critical Value |

template fyn.kestrel.UDmaxFSCBP
title UDmax Test
column M | Maximum Number of Breaks |
column Stat | UDmax |
column Prob | Prob | PVALUE6.4
column CV10 | 10% Critical Value |
column CV5 | 5% Critical Value |
column CV2P5 | 2.5% Critical Value |
column CV1 | 1% Critical Value |

template fyn.kestrel.WDmaxFSCBP
title WDmax Tests
column M | Maximum Number of Breaks |
column ALPHA | Significance Level |
column Stat | WDmax |
column Prob | Prob | PVALUE6.4
column CV | Critical Value |

template fyn.kestrel.SeqFSCBP
title Sequential F Tests of l+1 Against l Breaks
column M | Number of Breaks |
column NEWBREAK | New Break |
column Stat | F |
column Prob | Prob | PVALUE6.4
column CV10 | 10% Critical Value |
column CV5 | 5% Critical Value |
column CV2P5 | 2.5% Critical Value |
column CV1 | 1% Critical Value |

template fyn.kestrel.ParameterEstimatesSCBP
title Parameter Estimates with Structural Change
column M | Number of Breaks |
column Regime | Regime |
column Variable | Variable |
column DF | DF | BEST4.
column Estimate | Estimate |
column StdErr | Standard Error |
column tValue | t Value |
column Probt | Approx Pr > abs(t) | PVALUE6.4
column Label | Variable Label |

# ---- estimates --------------------------------------------------------------

template fyn.kestrel.ParameterEstimates
title Parameter Estimates
column Variable | Variable |
column DF | DF | BEST4.
column Estimate | Estimate |
column StdErr | Standard Error |
column tValue | t Value |
column Probt | Approx Pr > abs(t) | PVALUE6.4
column StandardizedEst | Standardized Estimate |
column Label | Variable Label |

template fyn.kestrel.ParameterEstimatesGivenAR
title Parameter Estimates Given the AR Parameters
column Variable | Variable |
column DF | DF | BEST4.
column Estimate | Estimate |
column StdErr | Standard Error |
column tValue | t Value |
column Probt | Approx Pr > abs(t) | PVALUE6.4
column StandardizedEst | Standardized Estimate |
column Label | Variable Label |

template fyn.kestrel.Restrict
title Restriction Estimates
column Restriction | Restriction |
column DF | DF | BEST4.
column LValue | Lagrange Multiplier |
column StdErr | Standard Error |
column tValue | t Value |
column Probt | Approx Pr > abs(t) | PVALUE6.4

template fyn.kestrel.CovB
title Covariance of Parameter Estimates

template fyn.kestrel.CorrB
title Correlation of Parameter Estimates

template fyn.kestrel.XPX
title Cross Products

template fyn.kestrel.InvXPX
title Inverse of the Cross Products

template fyn.kestrel.LagDist
title Estimates of Lag Distribution

template fyn.kestrel.WaldTest
title Wald Test
column DF | DF |
column WaldStat | Wald |
column Prob | Pr > ChiSq | PVALUE6.4
column Test | Test |

template fyn.kestrel.FTest
title F Test
column Source | Source |
column DF | DF |
column MS | Mean Square |
column FValue | F Value | BEST8.
column ProbF | Pr > F | PVALUE6.4
column Test | Test |

template fyn.kestrel.TestResults
title Test Results
column Test | Test |
column Type | Type |
column Statistic | Statistic |
column ProbChiSq | Pr > ChiSq | PVALUE6.4
column Label | Label |

# ---- autoregressive error step ----------------------------------------------

template fyn.kestrel.CorrGraph
title Estimates of Autocorrelations
column Lag | Lag |
column Autocov | Covariance |
column Autocorr | Correlation |
column Graph | -1 9 8 7 6 5 4 3 2 1 0 1 2 3 4 5 6 7 8 9 1 |

template fyn.kestrel.PartialAutoCorr
title Partial Autocorrelations
column Lag | Lag | F4.0
column PartialAR | Partial Autocorrelation | F10.6

template fyn.kestrel.GammaInverse
title Inverse of the Autocorrelation Matrix

template fyn.kestrel.BackStep
title Backward Elimination of Autoregressive Terms
column Lag | Lag |
column Estimate | Estimate |
column tValue | t Value |
column Probt | Pr > abs(t) | PVALUE6.4

template fyn.kestrel.PreMSE
title Preliminary MSE

template fyn.kestrel.ARParameterEstimates
title Estimates of Autoregressive Parameters
column Lag | Lag |
column Estimate | Coefficient |
column StdErr | Standard Error |
column tValue | t Value |

template fyn.kestrel.ExpAutocorr
title Expected Autocorrelations
column Lag | Lag |
column Autocorr | Autocorr |

template fyn.kestrel.CholeskyFactor
title Cholesky Factor of the Autocovariance Matrix

template fyn.kestrel.Coefficients
title Coefficients for the First Observations

template fyn.kestrel.YWIterSSE
title Yule-Walker Iteration

template fyn.kestrel.IterHistory
title Iteration History
column Iter | Iteration |
column Objective | Objective |
column HalfStep | Step Halvings |

template fyn.kestrel.ConvergenceStatus
title Convergence Status
column Reason | Reason |
column Status | Status |

# ---- optimiser --------------------------------------------------------------

template Hubo.NLP.IterStart
title Optimization Start

template Hubo.NLP.IterHist
title Iteration History

template Hubo.NLP.Grad
title Parameters and Gradient

template Hubo.NLP.SymDif
title Asymmetry of the Hessian

template Hubo.NLP.SymDifRO
title Largest Asymmetries of the Hessian

template Hubo.NLP.GradTest
title Gradient Test

template Hubo.NLP.ResDistr
title {TitleText2}

template Hubo.NLP.ParameterEstimates
title {TitleText1}

template Hubo.NLP.OptStartRes
title {TitleText1}

template Hubo.NLP.FiniteDiff
title {TitleText2}

template Hubo.NLP.Lagrange
title {TitleText}

template Hubo.NLP.ProjGrad
title {TitleText}

template Hubo.NLP.LinCon
title Linear Constraints

template Hubo.NLP.LinConSol
title Linear Constraints Evaluated at Solution

template Hubo.NLP.LinConDel
title Deleted Linear Constraints

template Hubo.NLP.NonLinCons
title Values of Nonlinear Constraints

template Hubo.NLP.DepBoundCons
title Dependent Boundary Constraints

template Hubo.NLP.DepNonlinCon
title Dependent Nonlinear Constraints

template Hubo.NLP.LinDepLinCon
title Linearly Dependent Linear Constraints

template Hubo.NLP.LinDepGradNonLin
title Linearly Dependent Gradients of Nonlinear Constraints

# ---- graph data -------------------------------------------------------------

template fyn.harrier.GraphData
title Graph Data
)TEMPLATES";
  return kText.substr(1);  // the raw string starts with a line break
}

}  // namespace nuvhost::ozr
