
****************************************************************;
******             DECISION TREE SCORING CODE             ******;
****************************************************************;

******         LENGTHS OF NEW CHARACTER VARIABLES         ******;
LENGTH I_bad   $   12;
LENGTH _WARN_  $    4;

******              LABELS FOR NEW VARIABLES              ******;
LABEL _NODE_  = 'Node' ;
LABEL _LEAF_  = 'Leaf' ;
LABEL P_bad1  = 'Predicted: bad=1' ;
LABEL P_bad0  = 'Predicted: bad=0' ;
LABEL I_bad   = 'Into: bad' ;
LABEL U_bad   = 'Unnormalized Into: bad' ;
LABEL _WARN_  = 'Warnings' ;


******      TEMPORARY VARIABLES FOR FORMATTED VALUES      ******;
LENGTH _SYLFMT_12 $     12; DROP _SYLFMT_12;
_SYLFMT_12 = ' '; /* Initialize to avoid warning. */


******             ASSIGN OBSERVATION TO NODE             ******;
IF  NOT MISSING(debt ) AND
  26372.59 <= debt  THEN DO;
  IF  NOT MISSING(income ) AND
    income  < 89429.20499999999 THEN DO;
    IF  NOT MISSING(age ) AND
      52.5 <= age  THEN DO;
      _NODE_  = 9;
      _LEAF_  = 3;
      P_bad1  = 0.4666666666666667;
      P_bad0  = 0.5333333333333333;
      I_bad   = '0' ;
      U_bad   = 0;
      END;
    ELSE DO;
      _NODE_  = 8;
      _LEAF_  = 2;
      P_bad1  = 0.7241379310344828;
      P_bad0  = 0.27586206896551724;
      I_bad   = '1' ;
      U_bad   = 1;
      END;
    END;
  ELSE DO;
    IF  NOT MISSING(debt ) AND
      57888.42 <= debt  THEN DO;
      _NODE_  = 11;
      _LEAF_  = 5;
      P_bad1  = 0.5555555555555556;
      P_bad0  = 0.4444444444444444;
      I_bad   = '1' ;
      U_bad   = 1;
      END;
    ELSE DO;
      _NODE_  = 10;
      _LEAF_  = 4;
      P_bad1  = 0;
      P_bad0  = 1;
      I_bad   = '0' ;
      U_bad   = 0;
      END;
    END;
  END;
ELSE DO;
  _NODE_  = 2;
  _LEAF_  = 1;
  P_bad1  = 0.30324074074074076;
  P_bad0  = 0.6967592592592593;
  I_bad   = '0' ;
  U_bad   = 0;
  END;

****************************************************************;
******          END OF DECISION TREE SCORING CODE         ******;
****************************************************************;

