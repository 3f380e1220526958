package vek.ds;

/** The formats a data-step class may use; the translated code needs none of its own. */
public interface DSFormats {
   /** The name of the format library. */
   String name();
}
