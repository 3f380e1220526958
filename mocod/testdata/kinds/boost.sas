
****************************************************************;
******             DECISION TREE SCORING CODE             ******;
****************************************************************;

******         LENGTHS OF NEW CHARACTER VARIABLES         ******;
LENGTH I_bad   $   12;
LENGTH _WARN_  $    4;

******              LABELS FOR NEW VARIABLES              ******;
LABEL P_bad1  = 'Predicted: bad=1' ;
      P_bad1  = 0;
LABEL P_bad0  = 'Predicted: bad=0' ;
      P_bad0  = 0;
LABEL I_bad   = 'Into: bad' ;
LABEL U_bad   = 'Unnormalized Into: bad' ;
LABEL _WARN_  = 'Warnings' ;


******      TEMPORARY VARIABLES FOR FORMATTED VALUES      ******;
LENGTH _SYLFMT_12 $     12; DROP _SYLFMT_12;
_SYLFMT_12 = ' '; /* Initialize to avoid warning. */
LENGTH _SYLFMT_8 $      8; DROP _SYLFMT_8;
_SYLFMT_8 = ' '; /* Initialize to avoid warning. */
LENGTH _SYLFMT_5 $      5; DROP _SYLFMT_5;
_SYLFMT_5 = ' '; /* Initialize to avoid warning. */


 DROP _SYL_F_;
 DROP _SYL_BADF_;
     _SYL_F_ = 0.24831420108120653;
     _SYL_BADF_ = 0;
******             ASSIGN OBSERVATION TO NODE             ******;
 DROP _SYL_P_;
 _SYL_P_ = 0;
 DROP _SYL_PPATH_; _SYL_PPATH_ = 1;

********** LEAF     1  NODE    16 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

   DROP _BRANCH_;
  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 26372.59 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('OFFICE' ,'MANAGER' ) THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( job  ) THEN _BRANCH_ = 1;
      ELSE IF _SYLFMT_8 NOTIN (
        'OFFICE' ,'MANAGER' ,'SELF' ,'OTHER' ,'SALES'
         ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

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
          debt  < 16258.535 THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( debt  ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.12656959518073949;
          END;
        END;
      END;
    END;
  END;

********** LEAF     2  NODE    17 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 26372.59 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('OFFICE' ,'MANAGER' ) THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( job  ) THEN _BRANCH_ = 1;
      ELSE IF _SYLFMT_8 NOTIN (
        'OFFICE' ,'MANAGER' ,'SELF' ,'OTHER' ,'SALES'
         ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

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
          16258.535 <= debt  THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.0636750312554306;
          END;
        END;
      END;
    END;
  END;

********** LEAF     3  NODE    18 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 26372.59 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('OFFICE' ,'MANAGER' ) THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( job  ) THEN _BRANCH_ = 1;
      ELSE IF _SYLFMT_8 NOTIN (
        'OFFICE' ,'MANAGER' ,'SELF' ,'OTHER' ,'SALES'
         ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_5 = PUT( region , $5.);
       %QJNORMIP( _SYLFMT_5);
        IF _SYLFMT_5 IN ('WEST' ,'EAST' ) THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(income ) AND
          income  < 41601.229999999996 THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( income  ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.0026532243954918541;
          END;
        END;
      END;
    END;
  END;

********** LEAF     4  NODE    19 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 26372.59 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('OFFICE' ,'MANAGER' ) THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( job  ) THEN _BRANCH_ = 1;
      ELSE IF _SYLFMT_8 NOTIN (
        'OFFICE' ,'MANAGER' ,'SELF' ,'OTHER' ,'SALES'
         ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_5 = PUT( region , $5.);
       %QJNORMIP( _SYLFMT_5);
        IF _SYLFMT_5 IN ('WEST' ,'EAST' ) THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(income ) AND
          41601.229999999996 <= income  THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.092829894532956841;
          END;
        END;
      END;
    END;
  END;

********** LEAF     5  NODE    20 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 26372.59 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('SELF' ,'OTHER' ,'SALES' ) THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(debt ) AND
        debt  < 14077.355 THEN DO;
         _BRANCH_ =    1;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( debt  ) THEN _BRANCH_ = 1;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(income ) AND
          income  < 17100.28 THEN DO;
           _BRANCH_ =    1;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.10970805717531287;
          END;
        END;
      END;
    END;
  END;

********** LEAF     6  NODE    21 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 26372.59 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('SELF' ,'OTHER' ,'SALES' ) THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(debt ) AND
        debt  < 14077.355 THEN DO;
         _BRANCH_ =    1;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( debt  ) THEN _BRANCH_ = 1;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(income ) AND
          17100.28 <= income  THEN DO;
           _BRANCH_ =    2;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( income  ) THEN _BRANCH_ = 2;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.045413017005986857;
          END;
        END;
      END;
    END;
  END;

********** LEAF     7  NODE    22 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 26372.59 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('SELF' ,'OTHER' ,'SALES' ) THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(debt ) AND
        14077.355 <= debt  THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(income ) AND
          income  < 25261.629999999997 THEN DO;
           _BRANCH_ =    1;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.2217996716703477;
          END;
        END;
      END;
    END;
  END;

********** LEAF     8  NODE    23 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 26372.59 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('SELF' ,'OTHER' ,'SALES' ) THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(debt ) AND
        14077.355 <= debt  THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(income ) AND
          25261.629999999997 <= income  THEN DO;
           _BRANCH_ =    2;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( income  ) THEN _BRANCH_ = 2;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.022638708710930149;
          END;
        END;
      END;
    END;
  END;

********** LEAF     9  NODE    24 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    26372.59 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      income  < 89429.20499999999 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        age  < 52.5 THEN DO;
         _BRANCH_ =    1;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( age  ) THEN _BRANCH_ = 1;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
        _SYLFMT_5 = PUT( region , $5.);
         %QJNORMIP( _SYLFMT_5);
          IF _SYLFMT_5 IN ('SOUTH' ,'NORTH' ,'EAST' ) THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( region  ) THEN _BRANCH_ = 1;
          ELSE IF _SYLFMT_5 NOTIN (
            'SOUTH' ,'NORTH' ,'EAST' ,'WEST'
             ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.17188781334197364;
          END;
        END;
      END;
    END;
  END;

********** LEAF    10  NODE    25 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    26372.59 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      income  < 89429.20499999999 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        age  < 52.5 THEN DO;
         _BRANCH_ =    1;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( age  ) THEN _BRANCH_ = 1;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
        _SYLFMT_5 = PUT( region , $5.);
         %QJNORMIP( _SYLFMT_5);
          IF _SYLFMT_5 IN ('WEST' ) THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.051729635884777629;
          END;
        END;
      END;
    END;
  END;

********** LEAF    11  NODE    26 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    26372.59 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      income  < 89429.20499999999 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        52.5 <= age  THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
        _SYLFMT_8 = PUT( job , $8.);
         %QJNORMIP( _SYLFMT_8);
          IF _SYLFMT_8 IN ('SELF' ,'OFFICE' ,'MANAGER' ) THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( job  ) THEN _BRANCH_ = 1;
          ELSE IF _SYLFMT_8 NOTIN (
            'SELF' ,'OFFICE' ,'MANAGER' ,'OTHER' ,'SALES'
             ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.082099285132200883;
          END;
        END;
      END;
    END;
  END;

********** LEAF    12  NODE    27 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    26372.59 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      income  < 89429.20499999999 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        52.5 <= age  THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
        _SYLFMT_8 = PUT( job , $8.);
         %QJNORMIP( _SYLFMT_8);
          IF _SYLFMT_8 IN ('OTHER' ,'SALES' ) THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.066374555632979337;
          END;
        END;
      END;
    END;
  END;

********** LEAF    13  NODE    14 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    26372.59 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      89429.20499999999 <= income  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( income  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(debt ) AND
        debt  < 57888.42 THEN DO;
         _BRANCH_ =    1;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( debt  ) THEN _BRANCH_ = 1;
      END;
      IF _BRANCH_ GT 0 THEN DO;
         _SYL_F_ + 0.16085790884718487;
        END;
      END;
    END;
  END;

********** LEAF    14  NODE    15 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    26372.59 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      89429.20499999999 <= income  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( income  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(debt ) AND
        57888.42 <= debt  THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;
         _SYL_F_ + -0.075350474188329006;
        END;
      END;
    END;
  END;

********** LEAF    15  NODE    43 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 18807.955 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      income  < 38739.835 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_8 = PUT( job , $8.);
       %QJNORMIP( _SYLFMT_8);
        IF _SYLFMT_8 IN ('SELF' ,'OTHER' ,'SALES' ) THEN DO;
         _BRANCH_ =    1;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( job  ) THEN _BRANCH_ = 1;
        ELSE IF _SYLFMT_8 NOTIN (
          'SELF' ,'OTHER' ,'SALES' ,'OFFICE' ,'MANAGER'
           ) THEN _BRANCH_ = 1;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(age ) AND
          age  < 37.5 THEN DO;
           _BRANCH_ =    1;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.10453412676747809;
          END;
        END;
      END;
    END;
  END;

********** LEAF    16  NODE    44 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 18807.955 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      income  < 38739.835 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_8 = PUT( job , $8.);
       %QJNORMIP( _SYLFMT_8);
        IF _SYLFMT_8 IN ('SELF' ,'OTHER' ,'SALES' ) THEN DO;
         _BRANCH_ =    1;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( job  ) THEN _BRANCH_ = 1;
        ELSE IF _SYLFMT_8 NOTIN (
          'SELF' ,'OTHER' ,'SALES' ,'OFFICE' ,'MANAGER'
           ) THEN _BRANCH_ = 1;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(age ) AND
          37.5 <= age  THEN DO;
           _BRANCH_ =    2;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( age  ) THEN _BRANCH_ = 2;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.016579994320036134;
          END;
        END;
      END;
    END;
  END;

********** LEAF    17  NODE    45 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 18807.955 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      income  < 38739.835 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_8 = PUT( job , $8.);
       %QJNORMIP( _SYLFMT_8);
        IF _SYLFMT_8 IN ('OFFICE' ,'MANAGER' ) THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;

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
           _SYL_F_ + 0.10792703901672532;
          END;
        END;
      END;
    END;
  END;

********** LEAF    18  NODE    46 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 18807.955 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      income  < 38739.835 THEN DO;
       _BRANCH_ =    1;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_8 = PUT( job , $8.);
       %QJNORMIP( _SYLFMT_8);
        IF _SYLFMT_8 IN ('OFFICE' ,'MANAGER' ) THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
        _SYLFMT_5 = PUT( region , $5.);
         %QJNORMIP( _SYLFMT_5);
          IF _SYLFMT_5 IN ('WEST' ,'EAST' ) THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.031527563072139574;
          END;
        END;
      END;
    END;
  END;

********** LEAF    19  NODE    47 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 18807.955 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      38739.835 <= income  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( income  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        age  < 40.5 THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(age ) AND
          age  < 38.5 THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( age  ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.053662853456861219;
          END;
        END;
      END;
    END;
  END;

********** LEAF    20  NODE    48 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 18807.955 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      38739.835 <= income  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( income  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        age  < 40.5 THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(age ) AND
          38.5 <= age  THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.10672745804746664;
          END;
        END;
      END;
    END;
  END;

********** LEAF    21  NODE    49 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 18807.955 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      38739.835 <= income  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( income  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        40.5 <= age  THEN DO;
         _BRANCH_ =    2;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( age  ) THEN _BRANCH_ = 2;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
        _SYLFMT_8 = PUT( job , $8.);
         %QJNORMIP( _SYLFMT_8);
          IF _SYLFMT_8 IN ('SELF' ,'OFFICE' ,'SALES' ,'MANAGER' ) THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( job  ) THEN _BRANCH_ = 1;
          ELSE IF _SYLFMT_8 NOTIN (
            'SELF' ,'OFFICE' ,'SALES' ,'MANAGER' ,'OTHER'
             ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.13683139380241377;
          END;
        END;
      END;
    END;
  END;

********** LEAF    22  NODE    50 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 18807.955 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(income ) AND
      38739.835 <= income  THEN DO;
       _BRANCH_ =    2;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( income  ) THEN _BRANCH_ = 2;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        40.5 <= age  THEN DO;
         _BRANCH_ =    2;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( age  ) THEN _BRANCH_ = 2;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
        _SYLFMT_8 = PUT( job , $8.);
         %QJNORMIP( _SYLFMT_8);
          IF _SYLFMT_8 IN ('OTHER' ) THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.050471546452016458;
          END;
        END;
      END;
    END;
  END;

********** LEAF    23  NODE    51 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    18807.955 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 65.5 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(income ) THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(debt ) AND
          debt  < 43066.25 THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( debt  ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.055264640186090411;
          END;
        END;
      END;
    END;
  END;

********** LEAF    24  NODE    52 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    18807.955 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 65.5 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(income ) THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(debt ) AND
          43066.25 <= debt  THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.12746892028159026;
          END;
        END;
      END;
    END;
  END;

********** LEAF    25  NODE    40 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    18807.955 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 65.5 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;
      _BRANCH_ = -1;
      IF MISSING( income ) THEN _BRANCH_ = 2;

      IF _BRANCH_ GT 0 THEN DO;
         _SYL_F_ + 0.097239834209810305;
        END;
      END;
    END;
  END;

********** LEAF    26  NODE    53 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    18807.955 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      65.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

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
        _SYLFMT_8 = PUT( job , $8.);
         %QJNORMIP( _SYLFMT_8);
          IF _SYLFMT_8 IN ('SELF' ,'OTHER' ,'SALES' ,'MANAGER' ) THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( job  ) THEN _BRANCH_ = 1;
          ELSE IF _SYLFMT_8 NOTIN (
            'SELF' ,'OTHER' ,'SALES' ,'MANAGER' ,'OFFICE'
             ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.035636357047241794;
          END;
        END;
      END;
    END;
  END;

********** LEAF    27  NODE    54 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    18807.955 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      65.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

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
        _SYLFMT_8 = PUT( job , $8.);
         %QJNORMIP( _SYLFMT_8);
          IF _SYLFMT_8 IN ('OFFICE' ) THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.16503884877248254;
          END;
        END;
      END;
    END;
  END;

********** LEAF    28  NODE    55 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    18807.955 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      65.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_5 = PUT( region , $5.);
       %QJNORMIP( _SYLFMT_5);
        IF _SYLFMT_5 IN ('WEST' ,'EAST' ) THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(age ) AND
          age  < 71.5 THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( age  ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.083238188445033612;
          END;
        END;
      END;
    END;
  END;

********** LEAF    29  NODE    56 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    18807.955 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      65.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_5 = PUT( region , $5.);
       %QJNORMIP( _SYLFMT_5);
        IF _SYLFMT_5 IN ('WEST' ,'EAST' ) THEN DO;
         _BRANCH_ =    2;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(age ) AND
          71.5 <= age  THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.16242074920742258;
          END;
        END;
      END;
    END;
  END;

********** LEAF    30  NODE    72 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 22805.42 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('OFFICE' ,'SALES' ,'MANAGER' ) THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( job  ) THEN _BRANCH_ = 1;
      ELSE IF _SYLFMT_8 NOTIN (
        'OFFICE' ,'SALES' ,'MANAGER' ,'SELF' ,'OTHER'
         ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        age  < 46.5 THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(debt ) AND
          debt  < 8250.385 THEN DO;
           _BRANCH_ =    1;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.043064685104957624;
          END;
        END;
      END;
    END;
  END;

********** LEAF    31  NODE    73 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 22805.42 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('OFFICE' ,'SALES' ,'MANAGER' ) THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( job  ) THEN _BRANCH_ = 1;
      ELSE IF _SYLFMT_8 NOTIN (
        'OFFICE' ,'SALES' ,'MANAGER' ,'SELF' ,'OTHER'
         ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        age  < 46.5 THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(debt ) AND
          8250.385 <= debt  THEN DO;
           _BRANCH_ =    2;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( debt  ) THEN _BRANCH_ = 2;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.045731745870216486;
          END;
        END;
      END;
    END;
  END;

********** LEAF    32  NODE    74 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 22805.42 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('OFFICE' ,'SALES' ,'MANAGER' ) THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( job  ) THEN _BRANCH_ = 1;
      ELSE IF _SYLFMT_8 NOTIN (
        'OFFICE' ,'SALES' ,'MANAGER' ,'SELF' ,'OTHER'
         ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        46.5 <= age  THEN DO;
         _BRANCH_ =    2;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( age  ) THEN _BRANCH_ = 2;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(age ) AND
          age  < 61.5 THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( age  ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.1189706650881653;
          END;
        END;
      END;
    END;
  END;

********** LEAF    33  NODE    75 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 22805.42 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('OFFICE' ,'SALES' ,'MANAGER' ) THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( job  ) THEN _BRANCH_ = 1;
      ELSE IF _SYLFMT_8 NOTIN (
        'OFFICE' ,'SALES' ,'MANAGER' ,'SELF' ,'OTHER'
         ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(age ) AND
        46.5 <= age  THEN DO;
         _BRANCH_ =    2;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( age  ) THEN _BRANCH_ = 2;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(age ) AND
          61.5 <= age  THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.061074987129644077;
          END;
        END;
      END;
    END;
  END;

********** LEAF    34  NODE    66 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 22805.42 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('SELF' ,'OTHER' ) THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(income ) AND
        income  < 17100.28 THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;
         _SYL_F_ + -0.23041711871478221;
        END;
      END;
    END;
  END;

********** LEAF    35  NODE    76 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 22805.42 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('SELF' ,'OTHER' ) THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(income ) AND
        17100.28 <= income  THEN DO;
         _BRANCH_ =    2;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( income  ) THEN _BRANCH_ = 2;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(income ) AND
          income  < 58992.490000000005 THEN DO;
           _BRANCH_ =    1;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.013037433643003735;
          END;
        END;
      END;
    END;
  END;

********** LEAF    36  NODE    77 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    debt  < 22805.42 THEN DO;
     _BRANCH_ =    1;
    END;
  IF _BRANCH_ LT 0 THEN DO;
     IF MISSING( debt  ) THEN _BRANCH_ = 1;
  END;
  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
    _SYLFMT_8 = PUT( job , $8.);
     %QJNORMIP( _SYLFMT_8);
      IF _SYLFMT_8 IN ('SELF' ,'OTHER' ) THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(income ) AND
        17100.28 <= income  THEN DO;
         _BRANCH_ =    2;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( income  ) THEN _BRANCH_ = 2;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(income ) AND
          58992.490000000005 <= income  THEN DO;
           _BRANCH_ =    2;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( income  ) THEN _BRANCH_ = 2;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.10842266792542819;
          END;
        END;
      END;
    END;
  END;

********** LEAF    37  NODE    78 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    22805.42 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 64.5 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_5 = PUT( region , $5.);
       %QJNORMIP( _SYLFMT_5);
        IF _SYLFMT_5 IN ('SOUTH' ) THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(income ) AND
          income  < 71790.965 THEN DO;
           _BRANCH_ =    1;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.1675600882058523;
          END;
        END;
      END;
    END;
  END;

********** LEAF    38  NODE    79 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    22805.42 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 64.5 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_5 = PUT( region , $5.);
       %QJNORMIP( _SYLFMT_5);
        IF _SYLFMT_5 IN ('SOUTH' ) THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(income ) AND
          71790.965 <= income  THEN DO;
           _BRANCH_ =    2;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( income  ) THEN _BRANCH_ = 2;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.051413813915354392;
          END;
        END;
      END;
    END;
  END;

********** LEAF    39  NODE    80 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    22805.42 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 64.5 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_5 = PUT( region , $5.);
       %QJNORMIP( _SYLFMT_5);
        IF _SYLFMT_5 IN ('NORTH' ,'WEST' ,'EAST' ) THEN DO;
         _BRANCH_ =    2;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( region  ) THEN _BRANCH_ = 2;
        ELSE IF _SYLFMT_5 NOTIN (
          'SOUTH' ,'NORTH' ,'WEST' ,'EAST'
           ) THEN _BRANCH_ = 2;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
        _SYLFMT_8 = PUT( job , $8.);
         %QJNORMIP( _SYLFMT_8);
          IF _SYLFMT_8 IN ('SELF' ,'OFFICE' ,'MANAGER' ) THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( job  ) THEN _BRANCH_ = 1;
          ELSE IF _SYLFMT_8 NOTIN (
            'SELF' ,'OFFICE' ,'MANAGER' ,'OTHER' ,'SALES'
             ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.075609565795907149;
          END;
        END;
      END;
    END;
  END;

********** LEAF    40  NODE    81 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    22805.42 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      age  < 64.5 THEN DO;
       _BRANCH_ =    1;
      END;
    IF _BRANCH_ LT 0 THEN DO;
       IF MISSING( age  ) THEN _BRANCH_ = 1;
    END;
    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
      _SYLFMT_5 = PUT( region , $5.);
       %QJNORMIP( _SYLFMT_5);
        IF _SYLFMT_5 IN ('NORTH' ,'WEST' ,'EAST' ) THEN DO;
         _BRANCH_ =    2;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( region  ) THEN _BRANCH_ = 2;
        ELSE IF _SYLFMT_5 NOTIN (
          'SOUTH' ,'NORTH' ,'WEST' ,'EAST'
           ) THEN _BRANCH_ = 2;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
        _SYLFMT_8 = PUT( job , $8.);
         %QJNORMIP( _SYLFMT_8);
          IF _SYLFMT_8 IN ('OTHER' ,'SALES' ) THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.0061580591698923628;
          END;
        END;
      END;
    END;
  END;

********** LEAF    41  NODE    82 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    22805.42 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      64.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(debt ) AND
        debt  < 26750.38 THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(debt ) AND
          debt  < 24184.160000000003 THEN DO;
           _BRANCH_ =    1;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.062071728888773076;
          END;
        END;
      END;
    END;
  END;

********** LEAF    42  NODE    83 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    22805.42 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      64.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(debt ) AND
        debt  < 26750.38 THEN DO;
         _BRANCH_ =    1;
        END;

      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(debt ) AND
          24184.160000000003 <= debt  THEN DO;
           _BRANCH_ =    2;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( debt  ) THEN _BRANCH_ = 2;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.16066187432131063;
          END;
        END;
      END;
    END;
  END;

********** LEAF    43  NODE    84 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    22805.42 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      64.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(debt ) AND
        26750.38 <= debt  THEN DO;
         _BRANCH_ =    2;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( debt  ) THEN _BRANCH_ = 2;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(debt ) AND
          debt  < 42635.05 THEN DO;
           _BRANCH_ =    1;
          END;
        IF _BRANCH_ LT 0 THEN DO;
           IF MISSING( debt  ) THEN _BRANCH_ = 1;
        END;
        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + -0.064071090906603012;
          END;
        END;
      END;
    END;
  END;

********** LEAF    44  NODE    85 ***************;
IF _SYL_BADF_ EQ 0 THEN DO;

  _BRANCH_ = -1;
    IF  NOT MISSING(debt ) AND
    22805.42 <= debt  THEN DO;
     _BRANCH_ =    2;
    END;

  IF _BRANCH_ GT 0 THEN DO;

    _BRANCH_ = -1;
      IF  NOT MISSING(age ) AND
      64.5 <= age  THEN DO;
       _BRANCH_ =    2;
      END;

    IF _BRANCH_ GT 0 THEN DO;

      _BRANCH_ = -1;
        IF  NOT MISSING(debt ) AND
        26750.38 <= debt  THEN DO;
         _BRANCH_ =    2;
        END;
      IF _BRANCH_ LT 0 THEN DO;
         IF MISSING( debt  ) THEN _BRANCH_ = 2;
      END;
      IF _BRANCH_ GT 0 THEN DO;

        _BRANCH_ = -1;
          IF  NOT MISSING(debt ) AND
          42635.05 <= debt  THEN DO;
           _BRANCH_ =    2;
          END;

        IF _BRANCH_ GT 0 THEN DO;
           _SYL_F_ + 0.10369102819409409;
          END;
        END;
      END;
    END;
  END;

_SYL_F_ = 2.0 * _SYL_F_;
IF _SYL_BADF_ NE 0 THEN P_bad0  = 0.6216666666666667;
ELSE IF _SYL_F_ > 45.0 THEN P_bad0  = 1.0;
ELSE IF _SYL_F_ < -45.0 THEN P_bad0  = 0.0;
ELSE P_bad0  = 1.0/(1.0 + EXP( - _SYL_F_));
P_bad1  = 1.0 - P_bad0 ;

*****  I_ AND U_ VARIABLES *******************;
 DROP _SYL_I_ _SYL_IP_;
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
    I_bad   = '1' ;
    U_bad   =  1;
     END;
  WHEN( 2) DO;
    I_bad   = '0' ;
    U_bad   =  0;
     END;
   END;

****************************************************************;
******          END OF DECISION TREE SCORING CODE         ******;
****************************************************************;

