// Reads a VCF with htsjdk: every record, and every structured header line
// ("##key=<...>", the command-line records included, which htsjdk itself keeps as
// plain text) through htsjdk's strict VCF 4.2 attribute parser, which refuses an
// unclosed quote or a value that ends early.
// Usage: java HeaderCheck.java <file.vcf[.gz]>...; prints "<file> records N" for each;
// exits non-zero at the first fault.
import htsjdk.variant.variantcontext.VariantContext;
import htsjdk.variant.vcf.VCFFileReader;
import htsjdk.variant.vcf.VCFHeaderLine;
import htsjdk.variant.vcf.VCFHeaderLineTranslator;
import htsjdk.variant.vcf.VCFHeaderVersion;
import java.io.File;

public class HeaderCheck {
  public static void main(String[] args) throws Exception {
    for (String path : args) {
      try (VCFFileReader reader = new VCFFileReader(new File(path), false)) {
        for (VCFHeaderLine line : reader.getFileHeader().getMetaDataInInputOrder()) {
          String value = line.getValue();
          if (!value.startsWith("<") || !value.endsWith(">")) continue;
          VCFHeaderLineTranslator.parseLine(VCFHeaderVersion.VCF4_2, value.substring(1, value.length() - 1), null);
        }
        long n = 0;
        for (VariantContext vc : reader) ++n;
        System.out.println(path + " records " + n);
      }
    }
  }
}
