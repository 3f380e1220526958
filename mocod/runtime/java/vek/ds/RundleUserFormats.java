package vek.ds;

/** The formats of a scoring class: the standard ones only. */
public class RundleUserFormats implements DSFormats {
   public String name() {
      return "user";
   }
}
