// Reads a VCF through its .idx index with htsjdk and answers region queries.
// Usage: IdxCheck <file.vcf> <regions: contig TAB start TAB end, 1-based closed>
// Prints the index class, then one line "<region number>\t<contig>\t<pos>" per record.
import htsjdk.tribble.AbstractFeatureReader;
import htsjdk.tribble.CloseableTribbleIterator;
import htsjdk.tribble.FeatureReader;
import htsjdk.tribble.index.Index;
import htsjdk.tribble.index.IndexFactory;
import htsjdk.variant.variantcontext.VariantContext;
import htsjdk.variant.vcf.VCFCodec;
import java.io.BufferedReader;
import java.io.FileReader;
import java.io.PrintStream;

public class IdxCheck {
  public static void main(String[] args) throws Exception {
    Index index = IndexFactory.loadIndex(args[0] + ".idx");
    PrintStream out = new PrintStream(System.out, false);
    out.println("index\t" + index.getClass().getSimpleName());
    FeatureReader<VariantContext> reader =
        AbstractFeatureReader.getFeatureReader(args[0], args[0] + ".idx", new VCFCodec(), true);
    try (BufferedReader regions = new BufferedReader(new FileReader(args[1]))) {
      String line;
      int n = 0;
      while ((line = regions.readLine()) != null) {
        String[] f = line.split("\t");
        try (CloseableTribbleIterator<VariantContext> it =
                 reader.query(f[0], Integer.parseInt(f[1]), Integer.parseInt(f[2]))) {
          while (it.hasNext()) {
            VariantContext vc = it.next();
            out.println(n + "\t" + vc.getContig() + "\t" + vc.getStart());
          }
        }
        ++n;
      }
    }
    reader.close();
    out.flush();
  }
}
