package vek.analytics.quarrix.rundle.util;

/** An input of the wrong type. */
public class RundleException extends Exception {
   private static final long serialVersionUID = 1L;

   public RundleException(String message) {
      super(message);
   }
}
