package vek.ds;

import java.math.BigDecimal;
import java.math.MathContext;

/**
 * Run time of translated score code, under the same data-step rules as the C run time: a missing
 * value is a NaN, below every number and equal to itself; a zero divisor gives a missing value;
 * character values compare with trailing blanks ignored.
 */
public final class Rt {
   private Rt() {
   }

   public static boolean t(boolean b) { return b; }
   public static boolean t(double x) { return !Double.isNaN(x) && x != 0; }
   public static double n(boolean b) { return b ? 1.0 : 0.0; }
   public static double n(double x) { return x; }

   private static int order(double a, double b) {
      if (Double.isNaN(a)) return Double.isNaN(b) ? 0 : -1;
      if (Double.isNaN(b)) return 1;
      return a < b ? -1 : a > b ? 1 : 0;
   }
   private static int order(String a, String b) {
      int la = blankLength(a), lb = blankLength(b), m = Math.max(la, lb);
      for (int i = 0; i < m; ++i) {
         char ca = i < la ? a.charAt(i) : ' ', cb = i < lb ? b.charAt(i) : ' ';
         if (ca != cb) return ca < cb ? -1 : 1;
      }
      return 0;
   }
   private static int blankLength(String s) {
      int n = s == null ? 0 : s.length();
      while (n > 0 && s.charAt(n - 1) == ' ') --n;
      return n;
   }
   public static boolean lt(double a, double b) { return order(a, b) < 0; }
   public static boolean le(double a, double b) { return order(a, b) <= 0; }
   public static boolean gt(double a, double b) { return order(a, b) > 0; }
   public static boolean ge(double a, double b) { return order(a, b) >= 0; }
   public static boolean eq(double a, double b) { return order(a, b) == 0; }
   public static boolean ne(double a, double b) { return order(a, b) != 0; }
   public static boolean lt(String a, String b) { return order(a, b) < 0; }
   public static boolean le(String a, String b) { return order(a, b) <= 0; }
   public static boolean gt(String a, String b) { return order(a, b) > 0; }
   public static boolean ge(String a, String b) { return order(a, b) >= 0; }
   public static boolean eq(String a, String b) { return order(a, b) == 0; }
   public static boolean ne(String a, String b) { return order(a, b) != 0; }

   public static double div(double a, double b) {
      return Double.isNaN(a) || Double.isNaN(b) || b == 0 ? Double.NaN : a / b;
   }
   /** The sum statement: a missing value counts as 0. */
   public static double sum(double a, double b) {
      return (Double.isNaN(a) ? 0 : a) + (Double.isNaN(b) ? 0 : b);
   }
   public static double pow(double a, double b) { return Math.pow(a, b); }
   public static double abs(double x) { return Math.abs(x); }
   public static double exp(double x) { return Math.exp(x); }
   public static double log(double x) { return Math.log(x); }
   public static double log10(double x) { return Math.log10(x); }
   public static double sqrt(double x) { return Math.sqrt(x); }
   public static double floor(double x) { return Math.floor(x); }
   public static double ceil(double x) { return Math.ceil(x); }
   public static double integer(double x) { return Double.isNaN(x) ? x : (x < 0 ? Math.ceil(x) : Math.floor(x)); }

   public static double max(double... xs) {
      double m = Double.NaN;
      for (double x : xs)
         if (!Double.isNaN(x) && (Double.isNaN(m) || x > m)) m = x;
      return m;
   }
   public static double nmiss(double... xs) {
      double c = 0;
      for (double x : xs)
         if (Double.isNaN(x)) ++c;
      return c;
   }
   public static double n_(double... xs) { return xs.length - nmiss(xs); }
   public static boolean missing(double x) { return Double.isNaN(x); }
   public static boolean missing(String s) { return blankLength(s) == 0; }

   /**
    * Bytes as the translated code's literals hold them: a well-formed UTF-8 sequence is its
    * character (a surrogate pair above U+FFFF), any other byte b the lone surrogate U+DC00 + b
    * (U+DC80 to U+DCFF), so that distinct bytes stay distinct texts.
    */
   public static String text(byte[] bytes) {
      StringBuilder out = new StringBuilder(bytes.length);
      for (int k = 0; k < bytes.length; ++k) {
         int c = bytes[k] & 0xff;
         if (c < 0x80) {
            out.append((char) c);
            continue;
         }
         int n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
         boolean ok = n > 0 && k + n <= bytes.length;
         for (int j = 1; ok && j < n; ++j) ok = (bytes[k + j] & 0xc0) == 0x80;
         int cp = 0;
         if (ok) {
            cp = c & (n == 2 ? 0x1f : n == 3 ? 0x0f : 0x07);
            for (int j = 1; j < n; ++j) cp = (cp << 6) | (bytes[k + j] & 0x3f);
            ok = !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10ffff)) && !(cp >= 0xd800 && cp <= 0xdfff);
         }
         if (!ok) {
            out.append((char) (0xdc00 + c));
            continue;
         }
         out.appendCodePoint(cp);
         k += n - 1;
      }
      return out.toString();
   }

   public static String blank(int n) {
      StringBuilder b = new StringBuilder();
      for (int i = 0; i < n; ++i) b.append(' ');
      return b.toString();
   }
   /** A value as a variable of the length given holds it: cut, or padded with blanks. */
   public static String cut(String s, int length) {
      if (s == null) s = "";
      if (s.length() >= length) return s.substring(0, length);
      return s + blank(length - s.length());
   }
   public static String cut(double x, int length) { return cut(put(x, "BEST", 12, 0), length); }

   public static String substr(String s, double pos, double len) {
      int have = s.length(), p = (int) pos - 1;
      if (p < 0 || p >= have) return "";
      int l = len < 0 ? have - p : (int) len;
      return s.substring(p, Math.min(have, p + l));
   }
   public static String substr(String s, double pos) { return substr(s, pos, -1); }
   /**
    * SUBSTR on the left: the variable holds length characters, blank-padded, whatever its value
    * currently ends with; the piece from pos (of len characters, or to the end when len is
    * negative) takes the value, padded with blanks or cut to the piece.  A piece that begins
    * outside the variable changes nothing; one that reaches past its end is cut there.
    */
   public static String lsubstr(String s, int length, double pos, double len, String value) {
      if (s == null) s = "";
      if (Double.isNaN(pos) || Double.isNaN(len) || pos < 1 || pos > length) return s;
      int p = (int) pos - 1;
      int l = len < 0 ? length - p : len > length - p ? length - p : (int) len;
      if (l <= 0) return s;
      StringBuilder b = new StringBuilder(s);
      while (b.length() < length) b.append(' ');
      for (int i = 0; i < l; ++i) b.setCharAt(p + i, i < value.length() ? value.charAt(i) : ' ');
      return b.toString();
   }
   /** Normalised text: leading blanks dropped, upper case, at most 32 characters. */
   public static String qjnorm(String s) {
      int b = 0;
      while (b < s.length() && s.charAt(b) == ' ') ++b;
      String u = s.substring(b).toUpperCase();
      return u.length() > 32 ? u.substring(0, 32) : u;
   }

   /** Leading blanks moved to the end. */
   public static String left(String s) {
      int b = 0;
      while (b < s.length() && s.charAt(b) == ' ') ++b;
      return s.substring(b) + blank(b);
   }
   /** The letters a to z in upper case; every other character stays. */
   public static String upcase(String s) {
      StringBuilder b = new StringBuilder(s);
      for (int i = 0; i < b.length(); ++i)
         if (b.charAt(i) >= 'a' && b.charAt(i) <= 'z') b.setCharAt(i, (char) (b.charAt(i) - 'a' + 'A'));
      return b.toString();
   }
   /** Trailing blanks dropped. */
   public static String trim(String s) { return s.substring(0, blankLength(s)); }
   /** Leading and trailing blanks dropped. */
   public static String strip(String s) {
      int b = 0;
      while (b < s.length() && s.charAt(b) == ' ') ++b;
      return trim(s.substring(b));
   }

   /** A character value under a $w. format: its first w characters. */
   public static String put(String x, String fmt, double w, double d) {
      int wi = w > 0 ? (int) w : x.length();
      return x.length() > wi ? x.substring(0, wi) : x;
   }
   /** A number under w.d (F) or BESTw. (any other format), right-aligned in w. */
   public static String put(double x, String fmt, double w, double d) {
      int wi = w > 0 && w < 40 ? (int) w : 12;
      int di = d >= 0 && d < 20 ? (int) d : 0;
      String s;
      if (Double.isNaN(x)) {
         s = ".";
      } else if (fmt.equals("F")) {
         s = String.format("%." + di + "f", x);
      } else {
         s = null;
         for (int prec = wi; prec > 0 && (s == null || s.length() > wi); --prec)
            s = new BigDecimal(x).round(new MathContext(prec)).stripTrailingZeros().toPlainString();
      }
      if (s.length() > wi) return "*".repeat(wi);
      return blank(wi - s.length()) + s;
   }

   public static double[] numbers(int[] dims, double[] values) {
      double[] a = new double[dims[0]];
      for (int i = 0; i < a.length; ++i) a[i] = i < values.length ? values[i] : Double.NaN;
      return a;
   }
   public static double[][] numbers2(int[] dims, double[] values) {
      double[][] a = new double[dims[0]][dims[1]];
      for (int i = 0, k = 0; i < dims[0]; ++i)
         for (int j = 0; j < dims[1]; ++j, ++k) a[i][j] = k < values.length ? values[k] : Double.NaN;
      return a;
   }
   public static String[] texts(int length, int[] dims, String[] values) {
      String[] a = new String[dims[0]];
      for (int i = 0; i < a.length; ++i) a[i] = cut(i < values.length ? values[i] : "", length);
      return a;
   }
   public static String[][] texts2(int length, int[] dims, String[] values) {
      String[][] a = new String[dims[0]][dims[1]];
      for (int i = 0, k = 0; i < dims[0]; ++i)
         for (int j = 0; j < dims[1]; ++j, ++k) a[i][j] = cut(k < values.length ? values[k] : "", length);
      return a;
   }
}
