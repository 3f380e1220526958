package vek.analytics.quarrix.rundle.util;

import java.util.Map;

/** A scoring class: a map of inputs in, a map of outputs out. */
public interface Rundle {
   @SuppressWarnings("rawtypes")
   Map score(Map indata) throws RundleException;
}
