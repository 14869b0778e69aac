# Homebrew formula for write_a_readme, built from the release's sources.
# The homepage, url, sha256 and version below are filled for each release
# by the dist preset (cmake/fill_formula.cmake), which attaches the filled
# formula to the release.
# As committed, these four fields are placeholders.
class WriteAReadme < Formula
  desc "Example action that writes README.md in the directory it runs in"
  homepage "https://example.invalid/"
  url "https://example.invalid/write-a-readme.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  version "0"
  license "MIT"

  depends_on "cmake" => :build
  depends_on "ninja" => :build

  def install
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja", "-DBUILD_TESTING=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    system "cmake", "--install", "build"
  end

  test do
    # Run in Homebrew's temporary test folder: the program replaces
    # README.md wherever it runs.
    report = shell_output("#{bin}/write_a_readme 2>&1", 0)
    assert_equal "i did something!\n", report
    assert_equal "# Readme", (testpath/"README.md").binread
    assert_equal 8, (testpath/"README.md").size
  end
end
