
****************************************************************;
******             DECISION TREE SCORING CODE             ******;
****************************************************************;

******         LENGTHS OF NEW CHARACTER VARIABLES         ******;
LENGTH I_bad    $   12;
LENGTH IV_bad   $   12;
LENGTH _WARN_   $    4;

******              LABELS FOR NEW VARIABLES              ******;
LABEL P_bad1   = 'Predicted: bad=1' ;
      P_bad1   = 0;
LABEL P_bad0   = 'Predicted: bad=0' ;
      P_bad0   = 0;
LABEL PV_bad1  = 'Vote: bad1' ;
LABEL PV_bad0  = 'Vote: bad0' ;
LABEL I_bad    = 'Into: bad' ;
LABEL IV_bad   = 'Voted Category: bad' ;
LABEL U_bad    = 'Unnormalized Into: bad' ;
LABEL _WARN_   = 'Warnings' ;


******      TEMPORARY VARIABLES FOR FORMATTED VALUES      ******;
LENGTH _SYLFMT_12 $     12; DROP _SYLFMT_12;
_SYLFMT_12 = ' '; /* Initialize to avoid warning. */
LENGTH _SYLFMT_5 $      5; DROP _SYLFMT_5;
_SYLFMT_5 = ' '; /* Initialize to avoid warning. */
LENGTH _SYLFMT_8 $      8; DROP _SYLFMT_8;
_SYLFMT_8 = ' '; /* Initialize to avoid warning. */


ARRAY __SYL_Y_VEC_[2] _TEMPORARY_ ;
   __SYL_Y_VEC_[1] = 0;
   __SYL_Y_VEC_[2] = 0;


******             ASSIGN OBSERVATION TO NODE             ******;
 DROP _SYL_P_;
 _SYL_P_ = 0;
 DROP _SYL_PPATH_; _SYL_PPATH_ = 1;

********** LEAF     1  NODE    22  TREE   1******;

 DROP _BRANCH_;
_BRANCH_ = -1;
_SYLFMT_8 = PUT( job , $8.);
 %QJNORMIP( _SYLFMT_8);
  IF _SYLFMT_8 IN ('SELF' ,'OFFICE' ) THEN DO;
   _BRANCH_ =    1;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 16669.62 THEN DO;
     _BRANCH_ =    1;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 51.5 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.3333333333333333;
      P_bad0   + 0.6666666666666666;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF     2  NODE    23  TREE   1******;

_BRANCH_ = -1;
_SYLFMT_8 = PUT( job , $8.);
 %QJNORMIP( _SYLFMT_8);
  IF _SYLFMT_8 IN ('SELF' ,'OFFICE' ) THEN DO;
   _BRANCH_ =    1;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 16669.62 THEN DO;
     _BRANCH_ =    1;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      51.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.12903225806451613;
      P_bad0   + 0.8709677419354839;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF     3  NODE    24  TREE   1******;

_BRANCH_ = -1;
_SYLFMT_8 = PUT( job , $8.);
 %QJNORMIP( _SYLFMT_8);
  IF _SYLFMT_8 IN ('SELF' ,'OFFICE' ) THEN DO;
   _BRANCH_ =    1;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    16669.62 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 2;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      income  < 116139.41500000001 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( income  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.6774193548387096;
      P_bad0   + 0.3225806451612903;
      __SYL_Y_VEC_[1] + 1;

      END;
    END;
  END;

********** LEAF     4  NODE    25  TREE   1******;

_BRANCH_ = -1;
_SYLFMT_8 = PUT( job , $8.);
 %QJNORMIP( _SYLFMT_8);
  IF _SYLFMT_8 IN ('SELF' ,'OFFICE' ) THEN DO;
   _BRANCH_ =    1;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    16669.62 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 2;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      116139.41500000001 <= income  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0;
      P_bad0   + 1;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF     5  NODE    26  TREE   1******;

_BRANCH_ = -1;
_SYLFMT_8 = PUT( job , $8.);
 %QJNORMIP( _SYLFMT_8);
  IF _SYLFMT_8 IN ('OTHER' ,'SALES' ,'MANAGER' ) THEN DO;
   _BRANCH_ =    2;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( job  ) THEN _BRANCH_ = 2;
  ELSE IF _SYLFMT_8 NOTIN (
    'SELF' ,'OFFICE' ,'OTHER' ,'SALES' ,'MANAGER'
     ) THEN _BRANCH_ = 2;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(age ) AND
    age  < 67.5 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( age  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(debt ) AND
      debt  < 30683.81 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( debt  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.3110236220472441;
      P_bad0   + 0.6889763779527559;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF     6  NODE    27  TREE   1******;

_BRANCH_ = -1;
_SYLFMT_8 = PUT( job , $8.);
 %QJNORMIP( _SYLFMT_8);
  IF _SYLFMT_8 IN ('OTHER' ,'SALES' ,'MANAGER' ) THEN DO;
   _BRANCH_ =    2;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( job  ) THEN _BRANCH_ = 2;
  ELSE IF _SYLFMT_8 NOTIN (
    'SELF' ,'OFFICE' ,'OTHER' ,'SALES' ,'MANAGER'
     ) THEN _BRANCH_ = 2;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(age ) AND
    age  < 67.5 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( age  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(debt ) AND
      30683.81 <= debt  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.6129032258064516;
      P_bad0   + 0.3870967741935484;
      __SYL_Y_VEC_[1] + 1;

      END;
    END;
  END;

********** LEAF     7  NODE    28  TREE   1******;

_BRANCH_ = -1;
_SYLFMT_8 = PUT( job , $8.);
 %QJNORMIP( _SYLFMT_8);
  IF _SYLFMT_8 IN ('OTHER' ,'SALES' ,'MANAGER' ) THEN DO;
   _BRANCH_ =    2;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( job  ) THEN _BRANCH_ = 2;
  ELSE IF _SYLFMT_8 NOTIN (
    'SELF' ,'OFFICE' ,'OTHER' ,'SALES' ,'MANAGER'
     ) THEN _BRANCH_ = 2;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(age ) AND
    67.5 <= age  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 69.5 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0;
      P_bad0   + 1;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF     8  NODE    29  TREE   1******;

_BRANCH_ = -1;
_SYLFMT_8 = PUT( job , $8.);
 %QJNORMIP( _SYLFMT_8);
  IF _SYLFMT_8 IN ('OTHER' ,'SALES' ,'MANAGER' ) THEN DO;
   _BRANCH_ =    2;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( job  ) THEN _BRANCH_ = 2;
  ELSE IF _SYLFMT_8 NOTIN (
    'SELF' ,'OFFICE' ,'OTHER' ,'SALES' ,'MANAGER'
     ) THEN _BRANCH_ = 2;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(age ) AND
    67.5 <= age  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      69.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.125;
      P_bad0   + 0.875;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF     9  NODE    30  TREE   2******;

_BRANCH_ = -1;
_SYLFMT_5 = PUT( region , $5.);
 %QJNORMIP( _SYLFMT_5);
  IF _SYLFMT_5 IN ('SOUTH' ,'NORTH' ) THEN DO;
   _BRANCH_ =    1;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( region  ) THEN _BRANCH_ = 1;
  ELSE IF _SYLFMT_5 NOTIN (
    'SOUTH' ,'NORTH' ,'WEST' ,'EAST'
     ) THEN _BRANCH_ = 1;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 18763.055 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 38.5 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.46153846153846156;
      P_bad0   + 0.5384615384615384;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF    10  NODE    31  TREE   2******;

_BRANCH_ = -1;
_SYLFMT_5 = PUT( region , $5.);
 %QJNORMIP( _SYLFMT_5);
  IF _SYLFMT_5 IN ('SOUTH' ,'NORTH' ) THEN DO;
   _BRANCH_ =    1;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( region  ) THEN _BRANCH_ = 1;
  ELSE IF _SYLFMT_5 NOTIN (
    'SOUTH' ,'NORTH' ,'WEST' ,'EAST'
     ) THEN _BRANCH_ = 1;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 18763.055 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      38.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.1958762886597938;
      P_bad0   + 0.8041237113402062;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF    11  NODE    32  TREE   2******;

_BRANCH_ = -1;
_SYLFMT_5 = PUT( region , $5.);
 %QJNORMIP( _SYLFMT_5);
  IF _SYLFMT_5 IN ('SOUTH' ,'NORTH' ) THEN DO;
   _BRANCH_ =    1;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( region  ) THEN _BRANCH_ = 1;
  ELSE IF _SYLFMT_5 NOTIN (
    'SOUTH' ,'NORTH' ,'WEST' ,'EAST'
     ) THEN _BRANCH_ = 1;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    18763.055 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 46.5 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.75;
      P_bad0   + 0.25;
      __SYL_Y_VEC_[1] + 1;

      END;
    END;
  END;

********** LEAF    12  NODE    33  TREE   2******;

_BRANCH_ = -1;
_SYLFMT_5 = PUT( region , $5.);
 %QJNORMIP( _SYLFMT_5);
  IF _SYLFMT_5 IN ('SOUTH' ,'NORTH' ) THEN DO;
   _BRANCH_ =    1;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( region  ) THEN _BRANCH_ = 1;
  ELSE IF _SYLFMT_5 NOTIN (
    'SOUTH' ,'NORTH' ,'WEST' ,'EAST'
     ) THEN _BRANCH_ = 1;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    18763.055 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      46.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.47297297297297297;
      P_bad0   + 0.527027027027027;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF    13  NODE    34  TREE   2******;

_BRANCH_ = -1;
_SYLFMT_5 = PUT( region , $5.);
 %QJNORMIP( _SYLFMT_5);
  IF _SYLFMT_5 IN ('WEST' ,'EAST' ) THEN DO;
   _BRANCH_ =    2;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 12696.51 THEN DO;
     _BRANCH_ =    1;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      income  < 13806.560000000001 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 1;
      P_bad0   + 0;
      __SYL_Y_VEC_[1] + 1;

      END;
    END;
  END;

********** LEAF    14  NODE    35  TREE   2******;

_BRANCH_ = -1;
_SYLFMT_5 = PUT( region , $5.);
 %QJNORMIP( _SYLFMT_5);
  IF _SYLFMT_5 IN ('WEST' ,'EAST' ) THEN DO;
   _BRANCH_ =    2;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 12696.51 THEN DO;
     _BRANCH_ =    1;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      13806.560000000001 <= income  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( income  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.12598425196850394;
      P_bad0   + 0.8740157480314961;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF    15  NODE    36  TREE   2******;

_BRANCH_ = -1;
_SYLFMT_5 = PUT( region , $5.);
 %QJNORMIP( _SYLFMT_5);
  IF _SYLFMT_5 IN ('WEST' ,'EAST' ) THEN DO;
   _BRANCH_ =    2;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    12696.51 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 2;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(debt ) AND
      debt  < 34703.06 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( debt  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.37142857142857144;
      P_bad0   + 0.6285714285714286;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF    16  NODE    37  TREE   2******;

_BRANCH_ = -1;
_SYLFMT_5 = PUT( region , $5.);
 %QJNORMIP( _SYLFMT_5);
  IF _SYLFMT_5 IN ('WEST' ,'EAST' ) THEN DO;
   _BRANCH_ =    2;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    12696.51 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 2;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(debt ) AND
      34703.06 <= debt  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.52;
      P_bad0   + 0.48;
      __SYL_Y_VEC_[1] + 1;

      END;
    END;
  END;

********** LEAF    17  NODE    38  TREE   3******;

_BRANCH_ = -1;
  IF  NOT MISSING(age ) AND
  age  < 37.5 THEN DO;
   _BRANCH_ =    1;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
  _SYLFMT_5 = PUT( region , $5.);
   %QJNORMIP( _SYLFMT_5);
    IF _SYLFMT_5 IN ('NORTH' ,'WEST' ) THEN DO;
     _BRANCH_ =    1;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('SELF' ,'OFFICE' ,'MANAGER' ) THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.25;
      P_bad0   + 0.75;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF    18  NODE    39  TREE   3******;

_BRANCH_ = -1;
  IF  NOT MISSING(age ) AND
  age  < 37.5 THEN DO;
   _BRANCH_ =    1;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
  _SYLFMT_5 = PUT( region , $5.);
   %QJNORMIP( _SYLFMT_5);
    IF _SYLFMT_5 IN ('NORTH' ,'WEST' ) THEN DO;
     _BRANCH_ =    1;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('OTHER' ,'SALES' ) THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( job  ) THEN _BRANCH_ = 2;
      ELSE IF _SYLFMT_8 NOTIN (
        'SELF' ,'OFFICE' ,'MANAGER' ,'OTHER' ,'SALES'
         ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.53125;
      P_bad0   + 0.46875;
      __SYL_Y_VEC_[1] + 1;

      END;
    END;
  END;

********** LEAF    19  NODE    40  TREE   3******;

_BRANCH_ = -1;
  IF  NOT MISSING(age ) AND
  age  < 37.5 THEN DO;
   _BRANCH_ =    1;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
  _SYLFMT_5 = PUT( region , $5.);
   %QJNORMIP( _SYLFMT_5);
    IF _SYLFMT_5 IN ('SOUTH' ,'EAST' ) THEN DO;
     _BRANCH_ =    2;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( region  ) THEN _BRANCH_ = 2;
    ELSE IF _SYLFMT_5 NOTIN (
      'NORTH' ,'WEST' ,'SOUTH' ,'EAST'
       ) THEN _BRANCH_ = 2;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 19.5 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 1;
      P_bad0   + 0;
      __SYL_Y_VEC_[1] + 1;

      END;
    END;
  END;

********** LEAF    20  NODE    41  TREE   3******;

_BRANCH_ = -1;
  IF  NOT MISSING(age ) AND
  age  < 37.5 THEN DO;
   _BRANCH_ =    1;
  END;

IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
  _SYLFMT_5 = PUT( region , $5.);
   %QJNORMIP( _SYLFMT_5);
    IF _SYLFMT_5 IN ('SOUTH' ,'EAST' ) THEN DO;
     _BRANCH_ =    2;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( region  ) THEN _BRANCH_ = 2;
    ELSE IF _SYLFMT_5 NOTIN (
      'NORTH' ,'WEST' ,'SOUTH' ,'EAST'
       ) THEN _BRANCH_ = 2;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      19.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.5697674418604651;
      P_bad0   + 0.43023255813953487;
      __SYL_Y_VEC_[1] + 1;

      END;
    END;
  END;

********** LEAF    21  NODE    42  TREE   3******;

_BRANCH_ = -1;
  IF  NOT MISSING(age ) AND
  37.5 <= age  THEN DO;
   _BRANCH_ =    2;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( age  ) THEN _BRANCH_ = 2;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(income ) AND
    income  < 38074.935 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( income  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_5 = PUT( region , $5.);
     %QJNORMIP( _SYLFMT_5);
      IF _SYLFMT_5 IN ('WEST' ) THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.40625;
      P_bad0   + 0.59375;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF    22  NODE    43  TREE   3******;

_BRANCH_ = -1;
  IF  NOT MISSING(age ) AND
  37.5 <= age  THEN DO;
   _BRANCH_ =    2;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( age  ) THEN _BRANCH_ = 2;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(income ) AND
    income  < 38074.935 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( income  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_5 = PUT( region , $5.);
     %QJNORMIP( _SYLFMT_5);
      IF _SYLFMT_5 IN ('SOUTH' ,'NORTH' ,'EAST' ) THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( region  ) THEN _BRANCH_ = 2;
      ELSE IF _SYLFMT_5 NOTIN (
        'WEST' ,'SOUTH' ,'NORTH' ,'EAST'
         ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.1678832116788321;
      P_bad0   + 0.8321167883211679;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF    23  NODE    44  TREE   3******;

_BRANCH_ = -1;
  IF  NOT MISSING(age ) AND
  37.5 <= age  THEN DO;
   _BRANCH_ =    2;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( age  ) THEN _BRANCH_ = 2;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(income ) AND
    38074.935 <= income  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(debt ) AND
      debt  < 25828.91 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( debt  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.1956521739130435;
      P_bad0   + 0.8043478260869565;
      __SYL_Y_VEC_[2] + 1;

      END;
    END;
  END;

********** LEAF    24  NODE    45  TREE   3******;

_BRANCH_ = -1;
  IF  NOT MISSING(age ) AND
  37.5 <= age  THEN DO;
   _BRANCH_ =    2;
  END;
IF _BRANCH_ LT 0 THEN DO;
   IF MISSING( age  ) THEN _BRANCH_ = 2;
END;
IF _BRANCH_ GT 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(income ) AND
    38074.935 <= income  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(debt ) AND
      25828.91 <= debt  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;
      P_bad1   + 0.6759259259259259;
      P_bad0   + 0.32407407407407407;
      __SYL_Y_VEC_[1] + 1;

      END;
    END;
  END;
P_bad1   = P_bad1   / 3;
P_bad0   = P_bad0   / 3;
PV_bad1  = __SYL_Y_VEC_[1] / 3;
PV_bad0  = __SYL_Y_VEC_[2] / 3;


*****  IV_ VARIABLE: MAJORITY TARGET VALUE ***;
 DROP _SYL_I_ _SYL_IP_;
 _SYL_IP_ = -1.0;
 IF _SYL_IP_ + 1.0/32768.0 < PV_bad1 THEN DO;
   _SYL_IP_ = PV_bad1 ;
   _SYL_I_  = 1;
   END;
 IF _SYL_IP_ + 1.0/32768.0 < PV_bad0 THEN DO;
   _SYL_IP_ = PV_bad0 ;
   _SYL_I_  = 2;
   END;
 SELECT( _SYL_I_);
  WHEN( 1) DO;
    IV_bad   = '1' ;
     END;
  WHEN( 2) DO;
    IV_bad   = '0' ;
     END;
   END;

*****  I_ AND U_ VARIABLES *******************;
 _SYL_IP_ = -1.0;
 IF _SYL_IP_ + 1.0/32768.0 < P_bad1 THEN DO;
   _SYL_IP_ = P_bad1 ;
   _SYL_I_  = 1;
   END;
 IF _SYL_IP_ + 1.0/32768.0 < P_bad0 THEN DO;
   _SYL_IP_ = P_bad0 ;
   _SYL_I_  = 2;
   END;
 SELECT( _SYL_I_);
  WHEN( 1) DO;
    I_bad    = '1' ;
    U_bad    =  1;
     END;
  WHEN( 2) DO;
    I_bad    = '0' ;
    U_bad    =  0;
     END;
   END;

****************************************************************;
******          END OF DECISION TREE SCORING CODE         ******;
****************************************************************;

