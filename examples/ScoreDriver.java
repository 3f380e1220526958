/* Calls the Java class that PROC MOCODE wrote (examples/score_code.vek) on every row of the
 * solder table and prints, per row, the node, the predicted level and the posterior of a skip.
 *
 *   javac -d classes results/Score.java results/DS.java examples/ScoreDriver.java \
 *         $(find mocod/runtime/java -name '*.java')
 *   java -cp classes ScoreDriver < examples/data/solder.csv
 *
 * new solder.tree.Score().score(map) takes a Map from the input variables' names, in upper case,
 * to a String (a character variable) or a Double (a numeric one; a name left out, or null, is a
 * missing value) and gives back a new Map from the name of every variable the code sets to its
 * value: a Double (NaN when missing) or a String padded with blanks to the variable's length. */
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;

public class ScoreDriver {
  public static void main(String[] args) throws Exception {
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    String[] header = in.readLine().split(",", -1);  // opening,solder,mask,padtype,panel,...
    solder.tree.Score model = new solder.tree.Score();
    System.out.println("row,_NODE_,I_SKIPPED,P_SKIPPED1");
    long row = 0;
    for (String line; (line = in.readLine()) != null; ) {
      ++row;
      String[] f = line.split(",", -1);
      Map<String, Object> values = new HashMap<>();
      for (int k = 0; k < header.length && k < 5; ++k) values.put(header[k].toUpperCase(), f[k]);
      Map<?, ?> out = model.score(values);
      double node = (Double) out.get("_NODE_");
      double p1 = (Double) out.get("P_SKIPPED1");
      String into = ((String) out.get("I_SKIPPED")).replaceAll(" +$", "");
      System.out.println(row + "," + (long) node + "," + into + "," + (Double.isNaN(p1) ? "." : Double.toString(p1)));
    }
  }
}
