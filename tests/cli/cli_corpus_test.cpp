// Every archive of the shared corpus through `keldor-cli list --json` and `keldor-cli test`,
// compared with what the manifest expects. Differences that follow from Keldor's own rules
// are listed with their reason; anything else fails, and so does any crash or hang.

#include "CliRun.h"
#include "support/SharedData.h"

using namespace keldor::test;

namespace {

// Runs the program over the corpus and prints one "FAIL path: why" line per mismatch, then
// "SUMMARY records listed tested".
const char* kDriver = R"PY(
import json, os, subprocess, sys, tempfile
cli, corpus = sys.argv[1], sys.argv[2]
manifest = json.load(open(os.path.join(corpus, 'manifest.json'), encoding='utf-8'))

# Name differences that follow from Keldor's rules (the engine's corpus test lists the same).
KNOWN_NAME_DIFFERENCES = {
    'libzip/zip-in-archive-comment.zip': 'the last end-record signature wins, here the one inside the comment',
    'commons-compress/COMPRESS-479.zip': 'Info-ZIP Unicode path extra fields are not read',
    'commons-compress/utf8-winzip-test.zip': "WinZip's Unicode extra field is not read",
    'commons-compress/test-winzip.zip': "WinZip's Unicode extra field is not read",
    'zip-rs/chinese.zip': 'unflagged names in a local code page read as CP437',
    'zip-rs/windows-7zip.zip': 'unflagged names in a local code page read as CP437',
}
# Directories that list well but do not hold against the file: rejected, the list rebuilt.
REJECTED_DIRECTORIES = {
    'commons-compress/COMPRESS-227.zip': 'two entries share their data (Info-ZIP agrees)',
    'zip-rs/raw_deflate64_index_out_of_bounds.zip': "the entry's data would run into the directory",
}
BAD_RESULTS = {'crc-error', 'data-error'}
# Entries that cannot be read here: named apart with a reason, never called corrupt.
UNREAD_RESULTS = {'unsupported-method', 'unsupported-encryption', 'needs-password'}
# Methods the manifest counts as unsupported (its readers know only stored and deflated) that
# Keldor decodes: Deflate64, bzip2, LZMA, Zstandard (both numbers) and xz. Their damaged
# fixtures say so in their names.
DECODED_METHODS = {9, 12, 14, 20, 93, 95}
DAMAGED_NAMES = ('broken', 'bad-crc', 'out_of_bounds')

def result_here(rel, e):
    result = e.get('result')
    if result == 'unsupported-method' and e.get('method') in DECODED_METHODS:
        return 'data-error' if any(word in rel for word in DAMAGED_NAMES) else 'ok'
    return result

def same_name(ours, expected):
    expected = expected.split('\0')[0].replace('\\', '/')
    if ours == expected:
        return True
    # Python reads unflagged names as CP437; Keldor keeps names that are valid UTF-8.
    try:
        return ours == expected.encode('cp437').decode('utf-8')
    except (UnicodeError, ValueError):
        return False

def run(args, env_extra=None):
    env = dict(os.environ)
    env.pop('KELDOR_PASSWORD', None)
    env.update(env_extra or {})
    try:
        p = subprocess.run([cli] + args, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=60)
    except subprocess.TimeoutExpired:
        return None, b'', b'timeout'
    return p.returncode, p.stdout, p.stderr

fails, listed, tested = [], 0, 0
def fail(rel, why):
    fails.append('FAIL %s: %s' % (rel, why))

work = tempfile.mkdtemp()
for rec in manifest['records']:
    rel = rec['path']
    path = os.path.join(corpus, rel)
    exp = rec['expected']
    tags = rec.get('tags', [])
    state = exp['archive']
    data = open(path, 'rb').read()
    has_local = b'PK\x03\x04' in data

    rc, out, err = run(['list', '--json', path])
    if rc not in (0, 2):
        fail(rel, 'list ended with %r: %s' % (rc, err[-300:]))
        continue
    if rc == 2:
        if has_local:
            fail(rel, 'called irreparable although it holds a local header')
        elif err.count(b'\n') != 1:
            fail(rel, 'more than one error line: %r' % err)
        continue
    listed += 1
    try:
        got = json.loads(out.decode('utf-8'))
    except ValueError as e:
        fail(rel, 'list --json is not JSON: %s' % e)
        continue
    entries = got['entries']
    classic = 'zip64' not in ' '.join(tags)
    if state == 'intact' and classic:
        if got['damaged'] and rel not in REJECTED_DIRECTORIES:
            fail(rel, 'intact archive listed as damaged')
        if exp.get('entry_count') is not None and len(entries) != exp['entry_count']:
            fail(rel, '%d entries, expected %d' % (len(entries), exp['entry_count']))
        names = exp.get('entry_names')
        if names is not None and rel not in KNOWN_NAME_DIFFERENCES and len(names) == exp.get('entry_count'):
            ours = [e['name'] for e in entries]
            if len(ours) != len(names) or not all(same_name(a, b) for a, b in zip(ours, names)):
                fail(rel, 'names %r, expected %r' % (ours[:5], names[:5]))
    if state == 'no-central-directory' and not got['damaged']:
        fail(rel, 'no central directory, yet not marked damaged')

    # Test every file entry, with the archive's password when the manifest knows it.
    password = next((e['password'] for e in exp.get('entries', []) if e.get('password')), None)
    report = os.path.join(work, 'report.json')
    if os.path.exists(report):
        os.unlink(report)
    rc, out, err = run(['test', path, '--report-json', report],
                       {'KELDOR_PASSWORD': password} if password else None)
    if rc not in (0, 1, 2):
        fail(rel, 'test ended with %r: %s' % (rc, err[-300:]))
        continue
    tested += 1
    try:
        rep = json.load(open(report, encoding='utf-8'))
    except (OSError, ValueError) as e:
        fail(rel, 'no JSON report: %s' % e)
        continue
    files = [e for e in entries if not e['directory']]
    if rep['queued'] != len(files):
        fail(rel, 'queued %d, but %d file entries' % (rep['queued'], len(files)))
    unread = list(rep['failed']) + [e['name'] for e in rep['not_checked']]
    needs_repair = bool(rep['corrupt']) or rep['damaged']
    # 1: the archive needs repair; 2: nothing damaged, but not everything could be read.
    if (rc == 0 and (needs_repair or unread)) or \
       (rc == 1 and not needs_repair and b'cannot be looked up' not in err) or \
       (rc == 2 and (needs_repair or not unread)):
        fail(rel, 'exit status %d with corrupt %r, unread %r, damaged %r' %
             (rc, rep['corrupt'][:5], unread[:5], rep['damaged']))
    if not (state == 'intact' and classic and 'entries' in exp):
        continue
    if 'inconsistent' in tags or any(e.get('result') == 'inconsistent' for e in exp['entries']):
        continue  # readers differ here; only "no crash, a clear result" is asked for
    first_encrypted = bool(entries) and entries[0]['encrypted']
    for e in exp['entries']:
        if e.get('is_dir'):
            continue
        hit = any(same_name(c, e['name']) for c in rep['corrupt'])
        result = result_here(rel, e)
        if result in UNREAD_RESULTS and hit:
            fail(rel, '%s reported corrupt, but it is %s' % (e['name'], result))
        if result in UNREAD_RESULTS and result != 'needs-password' and \
           not any(same_name(c, e['name']) for c in unread):
            fail(rel, '%s (%s) not named as not checked' % (e['name'], result))
        if result in BAD_RESULTS and e.get('derived_result') == 'ok':
            continue  # the peer checks more than the classic readers do; either outcome is fine
        if result in BAD_RESULTS and rc == 1 and b'cannot be looked up' in err:
            continue  # an entry the look-up cannot find by name; the run says so and fails
        if result in BAD_RESULTS and not hit:
            fail(rel, '%s should be corrupt (%s)' % (e['name'], result))
        if result == 'ok' and hit:
            fail(rel, '%s reported corrupt, expected ok' % e['name'])
        if result == 'ok-with-password' and first_encrypted and hit:
            fail(rel, '%s reported corrupt although the password was given' % e['name'])

for line in fails:
    print(line)
print('SUMMARY', len(manifest['records']), listed, tested)
)PY";

} // namespace

// The driver script does the judging and this test only sets it up and reads its output. For each
// manifest record the driver lists the archive, then tests it with a JSON report, and collects
// mismatches instead of stopping at the first. They are printed after the loop, with the summary
// last, so whatever stands before the summary is the complete list of failures. A run that hangs
// is cut off after 60 seconds and counts as a mismatch of its archive, so the rest of the corpus
// is still covered.
TEST(CliCorpus, ListAndTestEveryFixtureAsTheManifestExpects)
{
    // Has to come before the driver starts: the script opens manifest.json in the corpus directory
    // at once, and without it would end in an exception instead of a result.
    KELDOR_SKIP_WITHOUT_SHARED("corpus");
    TempDir scratch;
    // kDriver is a raw literal, so escapes such as '\0' and b'PK\x03\x04' reach Python as written.
    // In an ordinary literal the compiler would translate them, and the NUL from '\0' would end
    // this std::string early, cutting the script off.
    const std::string script = scratch.Write("driver.py", std::string(kDriver));
    // A fresh configuration directory keeps the settings of whoever runs the tests out of the
    // results. The driver copies its environment into every keldor-cli run, so the variable set
    // for python3 below reaches the program too.
    const std::string config = scratch.File("config");
    // The driver makes its work directory with tempfile.mkdtemp() and does not remove it, so
    // TMPDIR places it, with the report.json written there, under the scratch directory.
    const std::string tmp = scratch.File("tmp");
    int status = 0;
    // The directories must exist before python3 starts, because tempfile passes over a TMPDIR it
    // cannot use and takes another place. Joining with && also makes a failed mkdir show up in the
    // status. The two assignments hold for the python3 command alone. The order of the last two
    // arguments matters: the script takes the program as sys.argv[1] and the corpus as
    // sys.argv[2].
    const std::string out = RunCommand("mkdir -p " + Q(config) + " " + Q(tmp) + " && XDG_CONFIG_HOME=" + Q(config) +
                                           " TMPDIR=" + Q(tmp) + " python3 " + Q(script) + " " + Q(KELDOR_CLI_PATH) +
                                           " " + Q(std::string(KELDOR_SHARED_DIR) + "/corpus"),
                                       &status);
    // A mismatch does not change the exit status: the driver still ends with 0 after printing FAIL
    // lines. Anything else means that the run itself broke off, for example on an uncaught
    // exception over a corpus file that the manifest names but that cannot be opened.
    ASSERT_EQ(status, 0) << out;
    // This position is used twice: the counts are parsed from here, and the text before it is
    // shown as the list of failures.
    const auto summary = out.find("SUMMARY ");
    // Must be fatal, since npos added to the c_str() pointer below would point outside the string.
    ASSERT_NE(summary, std::string::npos) << out;
    int records = 0, listed = 0, tested = 0;
    // sscanf returns how many numbers it converted, so 3 means that all the counts were really
    // read. "SUMMARY 240 231 231" would give records 240, listed 231 and tested 231.
    ASSERT_EQ(std::sscanf(out.c_str() + summary, "SUMMARY %d %d %d", &records, &listed, &tested), 3);
    // The lower bounds keep the test from passing on nothing: an empty manifest would print
    // "SUMMARY 0 0 0" and no FAIL line. Exactly 200 is still too few.
    EXPECT_GT(records, 200);
    // May be below records without any mismatch: an archive that list refuses with status 2 is
    // accepted, and not counted, if it holds no local header signature and the program printed
    // exactly one error line.
    EXPECT_GT(listed, 200);
    // Cannot exceed listed, and falls below it only when the list output was not JSON or the test
    // run ended with a status other than 0, 1 or 2. Both also leave a FAIL line.
    EXPECT_GT(tested, 200);
    // One archive can give several FAIL lines, as many of the driver's checks carry on after a
    // mismatch. The message shows them all and leaves out the summary.
    EXPECT_EQ(out.find("FAIL "), std::string::npos) << out.substr(0, summary);
}
