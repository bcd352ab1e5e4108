#pragma once
// The option table of the grammar tests: one line per case,
//   statement | expectations
// The statement follows "proc kestrel data=a;" (or "proc merlin data=a;");
// a statement beginning with "proc" replaces that PROC statement. The
// expectations are checked on the last statement record (the PROC record
// for PROC, CLASS and BY statements):
//   bN      option bit N set
//   sN=v    option slot N holds the number v
//   nN=a,b  option slot N holds the number list a, b
//   cN=a,b  option slot N holds the code list a, b (variable numbers)
//   wN=a,b  option slot N holds the name list a, b
//   tN=x    option slot N holds the text x (labels, names)
//   dN      option slot N holds a data set
//   ERR     the statement is refused (a syntax or range error)
namespace nuvhost::testing {

inline constexpr const char* kKestrelOptionTable = R"(
proc kestrel data=a covout                       | b1 d6
proc kestrel data=a outcov                       | b1
proc kestrel data=a jacobout                     | b68
proc kestrel data=a jacob                        | b68
proc kestrel data=a j                            | b68
proc kestrel data=a j$                           | b68
proc kestrel data=a outest=est                   | d5 d6
proc kestrel data=a optimizer=znlo               | s15=0
proc kestrel data=a optimizer=nlp                | s15=1
proc kestrel data=a optzer=qzor                  | s15=2
proc kestrel data=a inmemcut=2 M                 | s29=2 s30=2
proc kestrel data=a inmemcut$=3 k                | s29=3 s30=1
proc kestrel data=a inmemcut=1 g                 | s29=1 s30=3
proc kestrel data=a inmemcut=4096                | s29=4096 s30=0
proc kestrel data=a inmemcut=-1                  | ERR
proc kestrel data=a method=uls                   | s48=2
proc kestrel data=a noprint maxiter=20           | b5 s7=20
model y = x1 / method=ml                         | s48=3
model y = x1 / method=yw                         | s48=1
model y = x1 / method=ityw                       | s48=4
model y = x1 / converge=0.0001                   | s9=0.0001
model y = x1 / converge=-1                       | ERR
model y = x1 / maxiter=32767                     | s7=32767
model y = x1 / maxit=40                          | s7=40
model y = x1 / maxiter=40000                     | ERR
model y = x1 / maxiter=2.5                       | ERR
model y = x1 / singular=1e-8                     | s11=1e-8
model y = x1 / singular=1.5                      | ERR
model y = x1 / dw=4                              | s12=4
model y = x1 / dw=0                              | ERR
model y = x1 / noint                             | b2
model y = x1 / iter                              | b3
model y = x1 / backstep                          | b4
model y = x1 / noprint                           | b5
model y = x1 / itprint                           | b6
model y = x1 / ginv                              | b7
model y = x1 / coef                              | b8
model y = x1 / covb                              | b9
model y = x1 / corrb                             | b10
model y = x1 / all                               | b11
model y = x1 / partial                           | b12
model y = x1 / nomiss                            | b13
model y = x1 / dwprob                            | b18
model y = x1 / center                            | b20
model y = x1 / trust                             | b23
model y = x1 / tr                                | b23
model y = x1 / archtest                          | b24
model y = x1 / archtest=(qlm lk)                 | b24 b77 b55
model y = x1 / archtest=(qlmarch, lkarch, wlarch, allarch) | b77 b55 b56 b78
model y = x1 / archtest=(wl all)                 | b56 b78
model y = x1 / loglikl                           | b25
model y = x1 / ursq                              | b26
model y = x1 / oldtype                           | b27
model y = x1 / normal                            | b28
model y = x1 / reset                             | b29
model y = x1 / ldw                               | b30
model y = x1 / debug                             | b39
model y = x1 / ignore_nonlin                     | b46
model y = x1 / debug_constraints                 | b47
model y = x1 / nohqc                             | b64
model y = x1 / predictionbounds$                 | b65
model y = x1 / optimizer=nlp                     | ERR
model y = x1 / inmemcut=2                        | ERR
model y = x1 / nlag=3                            | s8=3
model y = x1 / nlags=2                           | s8=2
model y = x1 / p=1                               | s8=1
model y = x1 / nlag=(1 4)                        | n1=1,4
model y = x1 / nlag=(1, 2, 12)                   | n1=1,2,12
model y = x1 / nlag=(0 1)                        | ERR
model y = x1 / slstay=0.1                        | s10=0.1
model y = x1 / slstay=1.5                        | ERR
model y = x1 / lagdep                            | b19
model y = x1 / lagdv=x2                          | b19 t13=x2
model y = x1 / lagd                              | b19
model y = x1 / lagy=rest                         | b19 t13=rest
model y = x1 / garch=(q=1, p=1)                  | s18=1 s20=1
model y = x1 / garch=(q=(1,2) p=(3))             | n19=1,2 n21=3
model y = x1 / garch=(q=0)                       | ERR
model y = x1 / garch=(mean)                      | b21
model y = x1 / garch=(mean=log)                  | b21 s26=1
model y = x1 / garch=(mean=sqrt)                 | s26=2
model y = x1 / garch=(mean=linear)               | s26=3
model y = x1 / garch=(startup=mse)               | s40=1
model y = x1 / garch=(startup=estimate)          | s40=2
model y = x1 / garch=(startup=initone)           | s40=3
model y = x1 / garch=(startup=inittwo)           | s40=4
model y = x1 / garch=(noint, trust)              | b22 b23
model y = x1 / garch=(tr)                        | b23
model y = x1 / garch=(type=noconstraint)         | s22=1
model y = x1 / garch=(type=nocstr)               | s22=1
model y = x1 / garch=(type=noineq)               | s22=1
model y = x1 / garch=(type=nonnegative)          | s22=2
model y = x1 / garch=(type=nonneg)               | s22=2
model y = x1 / garch=(type=stationary)           | s22=3
model y = x1 / garch=(type=stn)                  | s22=3
model y = x1 / garch=(type=integrated)           | s22=4
model y = x1 / garch=(type=integ)                | s22=4
model y = x1 / garch=(type=igarch)               | s22=4
model y = x1 / garch=(type=nelsoncao)            | s22=6
model y = x1 / garch=(type=nc)                   | s22=6
model y = x1 / garch=(type=nelson)               | s22=6
model y = x1 / garch=(type=nelcao)               | s22=6
model y = x1 / garch=(type=qgarch)               | s22=7
model y = x1 / garch=(type=quadr)                | s22=7
model y = x1 / garch=(type=quadratic)            | s22=7
model y = x1 / garch=(type=tgarch)               | s22=8
model y = x1 / garch=(type=thres)                | s22=8
model y = x1 / garch=(type=threshold)            | s22=8
model y = x1 / garch=(type=gjr)                  | s22=8
model y = x1 / garch=(type=gjrgarch)             | s22=8
model y = x1 / garch=(type=pgarch)               | s22=9
model y = x1 / garch=(type=power)                | s22=9
model y = x1 / garch=(type=exp)                  | s22=10
model y = x1 / garch=(type=egarch)               | s22=10
model y = x1 / garch=(type=expon)                | s22=10
model y = x1 / bds                               | b50
model y = x1 / bds=(pvalue=dist, z=y, m=3, d=1.5) | b50 s54=1 s53=1 s51=3 s52=1.5
model y = x1 / bds=(pvalue=sim, target=r)        | s54=2 s53=2
model y = x1 / bds=(z=rm)                        | s53=3
model y = x1 / bds=(z=sr)                        | s53=4
model y = x1 / bds=(z=ro)                        | s53=5
model y = x1 / bds=(m=21)                        | ERR
model y = x1 / bds=(d=0.5)                       | ERR
model y = x1 / vnrrank                           | b57
model y = x1 / vnrrank=(pvalue=sim, z=r)         | b57 s61=2 s60=2
model y = x1 / runs=(z=sr)                       | b58 s62=4
model y = x1 / tp=(z=ro)                         | b59 s63=5
model y = x1 / turningpoint                      | b59
model y = x1 / bp                                | b69
model y = x1 / bp=(m=3, p=2, nthreads=4, eps=0.1, eta=0.2) | b69 s70=3 s72=2 s81=4 s71=0.1 s84=0.2
model y = x1 / bp=(m=21)                         | ERR
model y = x1 / bp=(printest=2)                   | s85=2
model y = x1 / bp=(printest=all)                 | s85=-1
model y = x1 / bp=(printest=lwz)                 | s85=-2
model y = x1 / bp=(printest=bic)                 | s85=-3
model y = x1 / bp=(printest=seq(0.05))           | s85=-4 s86=0.05
model y = x1 / bp=(printest=none)                | s85=-5
model y = x1 / bp=(hac(kernel=bartlett))         | b73 s79=1
model y = x1 / bp=(robust(kernel=parzen, kernellb=0.5)) | b73 s79=2 s80=0.5
model y = x1 / bp=(hac(kernel=qs))               | s79=4
model y = x1 / bp=(hac(kernel=quadraticspectral)) | s79=4
model y = x1 / bp=(hac(kernel=tukeyhanning))     | s79=3
model y = x1 / bp=(hac(kernel=tukey))            | s79=3
model y = x1 / bp=(hac(kernel=th))               | s79=3
model y = x1 / bp=(hac(kernel=truncated))        | s79=0
model y = x1 / bp=(hac(bandwidth=2.5))           | s78=2.5
model y = x1 / bp=(hac(bandwidth=andrews91))     | s78=-1
model y = x1 / bp=(hac(bandwidth=andrews))       | s78=-1
model y = x1 / bp=(hac(bandwidth=neweywest94(c=3))) | s78=-2 s87=3
model y = x1 / bp=(hac(bandwidth=nw94))          | s78=-2
model y = x1 / bp=(hac(bandwidth=samplesize(gamma=1, rate=0.3, constant=0.5, int))) | s78=-3 s88=1 s89=0.3 s90=0.5 b49
model y = x1 / bp=(hac(bandwidth=ss))            | s78=-3
model y = x1 / bp=(hac(prewhitening))            | b73 b74
model y = x1 / bp=(hac(pw))                      | b74
model y = x1 / bp=(hetdat hetvar hetomega hetq)  | b75 b76 b83 b82
model y = x1 / bp=(hr, he, ho, hq)               | b75 b76 b83 b82
model y = x1 / bp=(hetregressor, heterror)       | b75 b76
model y = x1 / stationarity=(phillips)           | b32
model y = x1 / stationarity=(pp=3)               | b32 s37=3
model y = x1 / stationarity=(phillips=(0 2))     | n29=0,2
model y = x1 / stationarity=(adf=2)              | b41 s45=2
model y = x1 / stationarity=(adf=(0,1,2))        | b41 n44=0,1,2
model y = x1 / stationarity=(ers=4)              | b42 s66=4
model y = x1 / stationarity=(elliott=(5))        | b42 s66=5
model y = x1 / stationarity=(ers=2)              | ERR
model y = x1 / stationarity=(np=3)               | b43 s67=3
model y = x1 / stationarity=(ng)                 | b43
model y = x1 / stationarity=(kpss)               | b40
model y = x1 / stationarity=(kpss=(kernel=nw schw=2)) | b40 s41=0 s42=1 s43=2
model y = x1 / stationarity=(kpss=(kernel=bart lag=5)) | s41=0 s42=2 s43=5
model y = x1 / stationarity=(kpss=(kernel=qs auto)) | s41=1 s42=3
model y = x1 / initial=(1 2 3)                   | n23=1,2,3
model y = x1 / start=(0.5, 1 to 3)               | n23=0.5,1,2,3
model y = x1 / initial=(1 to 7 by 3, (4 5))      | n23=1,4,7,4,5
model y = x1 / initial=(-1 -2)                   | n23=-1,-2
model y = x1 / initial=(1 to 3 by alt)           | n23=1,2,3
model y = x1 / initial=(3 to 1)                  | ERR
model y = x1 / updte=bfgs                        | s24=1
model y = x1 / updte=dfp                         | s24=2
model y = x1 / lsmethod=8                        | s25=8
model y = x1 / lsmethod=9                        | ERR
model y = x1 / chow=20                           | s35=20
model y = x1 / chow=(10 20)                      | n28=10,20
model y = x1 / chowtest=(5)                      | n28=5
model y = x1 / chow=0                            | ERR
model y = x1 / pchow=12                          | s36=12
model y = x1 / pchowtest=(3, 4)                  | n34=3,4
model y = x1 / godfrey                           | b33
model y = x1 / godfrey=4                         | b33 s30=4
model y = x1 / gf=2                              | b33 s30=2
model y = x1 / dfprob                            | b27
model y = x1 / dfprob=(nsimul=100, seed=7)       | b27 s31=100 s32=7
model y = x1 / dist=normal                       | s27=1
model y = x1 / dist=t                            | s27=2
model y = x1 / optmethod=quanew                  | s38=1
model y = x1 / optmethod=qn                      | s38=1
model y = x1 / optmethod=trureg                  | s38=2
model y = x1 / optmethod=tr                      | s38=2
model y = x1 / covest=op                         | s39=1
model y = x1 / covest=opg                        | s39=1
model y = x1 / covest=cross                      | s39=1
model y = x1 / covest=hessian                    | s39=2
model y = x1 / covbest=hess                      | s39=2
model y = x1 / covest=fda                        | s39=2
model y = x1 / covest=qml                        | s39=3
model y = x1 / covest=hc0                        | s39=100
model y = x1 / covest=hc1                        | s39=101
model y = x1 / covest=hc2                        | s39=102
model y = x1 / covest=hc3                        | s39=103
model y = x1 / covest=hc4                        | s39=104
model y = x1 / covest=hac                        | s39=105
model y = x1 / covest=hac(kernel=qs, kernellb=0.5, bandwidth=andrews91, prewhitening, adjustdf) | s39=105 s91=4 s92=0.5 s93=-1 b44 b45
model y = x1 / covest=hac(kernel=truncated pw)   | s91=0 b44
model y = x1 / covest=hac(bandwidth=nw94(c=2))   | s93=-2 s94=2
model y = x1 / covest=hac(bandwidth=ss(gamma=1, rate=2, constant=3, int)) | s93=-3 s95=1 s96=2 s97=3 b48
model y = x1 / covest=hac(bandwidth=1.5)         | s93=1.5
model y = x1 / covest=neweywest                  | s39=187
model y = x1 / covest=nw(gamma=1 rate=0.5 constant=2) | s39=187 s95=1 s96=0.5 s97=2
model y = x1 / plots=acf                         | 
L1: model y = x1                                 | t15=L1 w2=y
hetero x1 x2                                     | 
hetero xbeta / test=lagrange                     | b46 c3=0 s2=1
hetero xb / test=lm                              | b46 s2=1
hetero x1 / link=exp                             | s7=1
hetero x1 / link=square                          | s7=2
hetero x1 / link=linear                          | s7=3
hetero x1 / coef=nonnegative                     | s4=1
hetero x1 / coef=nonneg                          | s4=1
hetero x1 / coef=zero                            | s4=2
hetero x1 / coef=unit                            | s4=3
hetero x1 / coef=unrest                          | s4=4
hetero x1 / std=nonnegative                      | s5=1
hetero x1 / std=nonneg                           | s5=1
hetero x1 / std=unit                             | s5=3
hetero x1 / std=unrest                           | s5=4
hetero x1 / noconst trust                        | b1 b3
hetero x1 / tr                                   | b3
H2: hetero x1                                    | t6=H2
class c g                                        | c2=6,7
classes c                                        | c2=6
class x1-x3                                      | c2=2,3,4
class x1--x3                                     | c2=2,3,4
class y-numeric-c                                | c2=1,2,3,4,5
class x4-character-name                          | c2=6,9
class x4-char-name                               | c2=6,9
class x:                                         | c2=2,3,4,5
class _numeric_                                  | c2=1,2,3,4,5,7,8
class _character_                                | c2=6,9
class _char_                                     | c2=6,9
class _all_                                      | c2=1,2,3,4,5,6,7,8,9
class nosuch                                     | ERR
by g                                             | c0=7
by descending g z notsorted                      | c0=7,8
output out=o p=yhat r=res                        | d1 w4=yhat w5=res
output predicted=p1 pred=p2                      | w4=p2
output predictedi=a                              | w4=a
output pi=a                                      | w4=a
output predi=a                                   | w4=a
output residual=a                                | w5=a
output resid=a                                   | w5=a
output residuali=a                               | w5=a
output ri=a                                      | w5=a
output residi=a                                  | w5=a
output transform=x1 x2                           | c6=2,3
output t=x1-x3                                   | c6=2,3,4
output lcl=a ucl=b                               | w9=a w10=b
output lcli=a ucli=b                             | w9=a w10=b
output lclm=a uclm=b                             | w11=a w12=b
output constant=a                                | w13=a
output c=a                                       | w13=a
output predictedm=a rm=b                         | w16=a w17=b
output pm=a residualm=b                          | w16=a w17=b
output predm=a residm=b                          | w16=a w17=b
output sse=a                                     | w18=a
output ess=a                                     | w18=a
output intercept=a                               | w19=a
output parms=p1-p3 q                             | w20=p1,p2,p3,q
output cev=a cpev=b                              | w21=a w22=b
output ht=a                                      | w21=a
output blus=a recres=b recpev=c                  | w23=a w24=b w25=c
output cusum=a cusumsq=b cusumub=c cusumlb=d     | w26=a w27=b w28=c w29=d
output cusumsqub=a cusumsqlb=b                   | w30=a w31=b
output alphaclm=0.1 alphacli=0.2 alphacsm=0.3    | s2=0.1 s3=0.2 s32=0.3
output alphacli=2                                | ERR
nloptions tech=quanew update=bfgs                | s41=10 s42=6
nloptions technique=none                         | s41=1
nloptions tech=non                               | s41=1
nloptions om=no                                  | s41=1
nloptions omethod=trureg                         | s41=2
nloptions tech=tr                                | s41=2
nloptions tech=newrap                            | s41=3
nloptions tech=nra                               | s41=3
nloptions tech=nrridg                            | s41=4
nloptions tech=nrr                               | s41=4
nloptions tech=oldrap                            | s41=6
nloptions tech=onr                               | s41=6
nloptions tech=levmar                            | s41=8
nloptions tech=lm                                | s41=8
nloptions tech=marquardt                         | s41=8
nloptions tech=dbldog                            | s41=9
nloptions tech=dd                                | s41=9
nloptions tech=qn                                | s41=10
nloptions tech=hyquan                            | s41=12
nloptions tech=hqn                               | s41=12
nloptions tech=congra                            | s41=13
nloptions tech=cg                                | s41=13
nloptions tech=nmsimp                            | s41=14
nloptions tech=nms                               | s41=14
nloptions tech=nmsim2                            | s41=15
nloptions tech=nm2                               | s41=15
nloptions tech=quadas                            | s41=16
nloptions tech=qas                               | s41=16
nloptions tech=licomp                            | s41=20
nloptions tech=lcp                               | s41=20
nloptions tech=vmcwd                             | s41=21
nloptions update=dbfgs                           | s42=1
nloptions upd=ddfp                               | s42=2
nloptions update=dfp                             | s42=7
nloptions update=pb                              | s42=11
nloptions update=fr                              | s42=12
nloptions update=pr                              | s42=13
nloptions update=cd                              | s42=14
nloptions version=2 vs=3                         | s43=3
nloptions version=4                              | ERR
nloptions linesearch=2                           | s40=2
nloptions lis=3                                  | s40=3
nloptions smethod=4                              | s40=4
nloptions sm=5                                   | s40=5
nloptions instep=0.5                             | s25=0.5
nloptions salpha_=0.25                           | s25=0.25
nloptions radius=2                               | s25=2
nloptions lsprecision=0.1 lsp=0.2                | s29=0.2
nloptions sprecision=0.3                         | s29=0.3
nloptions sp=0.4                                 | s29=0.4
nloptions maxstep=2                              | s32=2
nloptions maxstep=2 5                            | s32=2 s78=5
nloptions dampstep                               | b1
nloptions dampstep=2                             | b1 s10=2
nloptions ds=3                                   | b1 s10=3
nloptions infstep=1                              | s23=1
nloptions maxiter=100                            | s31=100
nloptions maxit=100 200                          | s31=100 s77=200
nloptions maxiter=. 50                           | s77=50
nloptions maxfunc=500                            | s30=500
nloptions maxfu=500                              | s30=500
nloptions maxtime=60                             | s33=60
nloptions miniter=2                              | s34=2
nloptions minit=2                                | s34=2
nloptions absconv=-5                             | s1=-5
nloptions abstol=1e-3                            | s1=0.001
nloptions absfconv=0.1 2                         | s2=0.1 s70=2
nloptions absftol=0.1                            | s2=0.1
nloptions absgconv=0.2 3                         | s3=0.2 s71=3
nloptions absgtol=0.2                            | s3=0.2
nloptions absxconv=0.3 4                         | s4=0.3 s72=4
nloptions absxtol=0.3                            | s4=0.3
nloptions fconv2=0.4 5                           | s11=0.4 s73=5
nloptions ftol2=0.4                              | s11=0.4
nloptions fconv=0.5 6                            | s12=0.5 s74=6
nloptions ftol=0.5                               | s12=0.5
nloptions gconv2=0.6 7                           | s19=0.6 s75=7
nloptions gtol2=0.6                              | s19=0.6
nloptions gconv=0.7 8                            | s20=0.7 s76=8
nloptions gtol=0.7                               | s20=0.7
nloptions xconv=0.8 9                            | s45=0.8 s79=9
nloptions xtol=0.8                               | s45=0.8
nloptions fsize=2 xsize=3                        | s17=2 s46=3
nloptions restart=5                              | s37=5
nloptions rest=6                                 | s37=6
nloptions nrestart=7                             | s37=7
nloptions nrest=8                                | s37=8
nloptions restart=0                              | ERR
nloptions inhessian                              | b6
nloptions inhess=2                               | b6 s24=2
nloptions hesload=3                              | b6 s24=3
nloptions singular=0.5 sing=0.25                 | s39=0.25
nloptions hescal=2 hs=3                          | s22=3
nloptions hescal=4                               | ERR
nloptions asingular=1 asing=2                    | s5=2
nloptions msingular=1 msing=2                    | s35=2
nloptions vsingular=1 vsing=2                    | s44=2
nloptions diahes                                 | b2
nloptions lcepsilon=1 lceps=2 lce=3              | s27=3
nloptions lcdeact=-1 lcd=-2 deactol=-3           | s26=-3
nloptions lcsingular=1 lcsing=2 lcs=3 ldctol=4   | s28=4
nloptions covfuzz=0.5                            | s47=0.5
nloptions nomiss noprint nop                     | b7 b8
nloptions pall all                               | b9
nloptions phistory history phis                  | b10
nloptions plong long                             | b12
nloptions pshort short psh                       | b13
nloptions psummary summary_ psum                 | b14
nloptions phistparms                             | b17
nloptions random=3                               | s36=3
nloptions socket=host1                           | t48=host1
restrict x1 + x2 = 1                             | 
T1: test x1 = 0                                  | t1=T1
laglist 1 2 4                                    | n1=1,2,4
laglist 1, 40000                                 | ERR
lag x1[1 2-4]                                    | 
zlag x1(1) / out=lagged                          | 
xlagvar x1{1 2}                                | 
)";

inline constexpr const char* kMerlinOptionTable = R"(
proc merlin data=a                               | d6
proc merlin data=a maxiter=32766 dw=3            | s7=32766 s12=3
proc merlin data=a maxiter=32767                 | ERR
proc merlin data=a dw=32767                      | ERR
proc merlin data=a method=uls converge=0.01 singular=0.1 | s48=2 s9=0.01 s11=0.1
proc merlin data=a maxit=5                       | s7=5
proc merlin data=a noint iter backstep noprint itprint ginv | b2 b3 b4 b5 b6 b7
proc merlin data=a coef covb corrb all partial nomiss | b8 b9 b10 b11 b12 b13
proc merlin data=a dwprob ldw debug              | b18 b30 b39
model y = x1 x2                                  | c3=1,2,3
model y = x1-x3 / nlag=2                         | c3=1,2,3,4 s8=2
model y = x1--x3 / nlags=(1 3)                   | c3=1,2,3,4 n1=1,3
model y = y-numeric-name / p=(2)                 | c3=1,1,2,3,4,5,7,8 n1=2
model y = x: / slstay=0.2 xpx i stb              | c3=1,2,3,4,5 s10=0.2 b14 b15 b16
model y = _numeric_                              | c3=1,1,2,3,4,5,7,8
model y = _all_                                  | c3=1,1,2,3,4,5,6,7,8,9
model y = x1(4,2,1,first) x2                     | c3=1,2,3 c17=1 n16=4,32767,2,32767,1,32767,1
model y = x1 x2(4,2)                             | c17=2 n16=4,32767,2
model y = x1(3,,,last)                           | n16=3,32767,32767,32767,2
model y = x1(3,,,both)                           | n16=3,32767,32767,32767,3
model y = x1(0)                                  | ERR
model y = x1 / lagdep=x2                         | b19 t13=x2
model y = x1 / lagdv                             | b19
model y = x1 / lagd lagy                         | b19
model y = x1 / nlag=32767                        | ERR
M1: model y = x1                                 | t15=M1
output out=o p=a r=b t=x1 x2 lcl=c ucl=d         | d1 w4=a w5=b c6=2,3 w9=c w10=d
output predicted=a pred=b predictedi=c pi=d predi=e | w4=e
output residual=a resid=b residuali=c ri=d residi=e | w5=e
output lcli=a ucli=b lclm=c uclm=d               | w9=a w10=b w11=c w12=d
output constant=a c=b predictedm=c pm=d predm=e  | w13=b w16=e
output residualm=a rm=b residm=c                 | w17=c
output alphacli=0.1 alphaclm=0.2                 | s3=0.1 s2=0.2
output transform=x1-x3                           | c6=2,3,4
laglist 1 3                                      | n1=1,3
laglist 32767                                    | ERR
restrict x1 + 2*x2 = 1                           | c1=-1,2,-1,3,-4,-1,-3,-5 n2=1,2,1
restrict - x1 = intercept / print                | c1=-2,2,-4,-1,0,-5 n2=1,1 b1
restrict x1 = 0, x2 = 0                          | c1=-1,2,-4,-1,-3,-5,-1,3,-4,-1,-3,-5 n2=1,0,1,1,0
R1: restrict x1 = intercep                       | t3=R1 c1=-1,2,-4,-1,0,-5
test x1 = x2 / print type=f                      | b1 s4=1 c1=-1,2,-4,-1,3,-5
test x1 = intercpt / type=wald                   | s4=2
class c                                          | ERR
hetero x1                                        | ERR
nloptions tech=qn                                | ERR
model y = x1 / plots=acf                         | ERR
)";

}  // namespace nuvhost::testing
