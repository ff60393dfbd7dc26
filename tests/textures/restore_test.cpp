/*
 * Checks that restoring a backup session puts the original textures back and touches nothing else.
 * The fixture builds a session by hand: add_texture places rewritten bytes in the game folder and
 * returns a record, and write_session stores the records as a manifest together with the original
 * copies. The tests then damage a file, a record or a folder and compare the result, the error
 * texts, the files and the stored `restored` flag. Because write_session overwrites game files
 * nowhere, changes to the game folder can be made before or after it.
 */
#include "textures/restore.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "support/sim_machine.hpp"
#include "textures/file_io.hpp"
#include "textures/texture_files.hpp"

#include <gtest/gtest.h>

namespace zz::textures {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::write_bytes;

// `size` only goes into the header, while the payload is 64 bytes of `fill` in any case. That
// keeps the files tiny, and a different size or fill is enough to change the digest.
std::vector<std::uint8_t> dds_bytes(std::uint32_t size, std::uint8_t fill) {
    auto t = testing::dds_texture({.width = size, .height = size, .data_bytes = 64});
    t.data.assign(64, fill);
    return serialize_dds(t);
}

// A session made by hand: the game folder holds the rewritten bytes, "files" the
// originals, as a run leaves them.
class TextureRestore : public zz::testing::TextureFolderTest {
  protected:
    // The original is only remembered here and reaches the disk in write_session. Rewritten bytes
    // are the same for all textures, so `original_fill` is what tells two originals apart.
    OptimizedTextureRecord add_texture(const std::string& relative, std::uint8_t original_fill = 1) {
        const auto original = dds_bytes(64, original_fill);
        const auto optimized = dds_bytes(32, 200);
        write_bytes(game_ / text::path_from_utf8(relative), optimized);
        originals_[relative] = original;
        OptimizedTextureRecord r;
        r.original_path = text::path_utf8(game_ / relative);
        r.relative_path = relative;
        r.backup_rel_path = backup_file_name(relative);
        r.original_sha256 = texture_sha256_hex(original);
        r.optimized_sha256 = texture_sha256_hex(optimized);
        r.action_taken = "Re-Encoded";
        return r;
    }

    // Copies are looked up by `relative_path`. A record whose path was changed after add_texture
    // therefore gets no copy, unless the new path was added too.
    fs::path write_session(const std::string& id, std::vector<OptimizedTextureRecord> records,
                           std::string created = "2025-01-31T14:25:09+00:00") {
        const auto dir = texture_backups_dir() / id;
        fs::create_directories(dir / "files");
        BackupSessionManifest m;
        m.session_id = id;
        m.created_at_iso = std::move(created);
        m.target_folder = text::path_utf8(game_);
        m.records = std::move(records);
        // `records` has been moved from by now, so the loop reads the manifest's own list.
        for (const auto& r : m.records)
            if (auto it = originals_.find(r.relative_path); it != originals_.end())
                write_bytes(dir / "files" / r.backup_rel_path, it->second);
        EXPECT_TRUE(
            files::write_file_atomic(dir / "manifest.json", *serialize_backup_session_manifest_pretty(m)));
        return dir;
    }

    // Reads the manifest from disk again, so a check of `restored` sees what a later run would
    // see.
    BackupSessionManifest stored(const std::string& id) {
        return *read_backup_manifest(*files::read_file(texture_backups_dir() / id / "manifest.json"));
    }

    // The originals by relative path, spelled exactly as in the records.
    std::map<std::string, std::vector<std::uint8_t>> originals_;
};

constexpr const char* kId = "session_20250131_142501";

TEST_F(TextureRestore, PutsTheOriginalsBackAndMarksTheSession) {
    // The second original gets its own fill so that swapped copies would be noticed, and its
    // upper-case extension must be accepted.
    write_session(kId, {add_texture("env/rock.dds"), add_texture("ui/ICON.DDS", 7)});
    auto r = restore_texture_backup_impl(kId);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->files_restored, 2u);
    EXPECT_EQ(r->sha256_verified_count, 2u);
    EXPECT_TRUE(r->errors.empty());
    EXPECT_EQ(file_bytes(game_ / "env" / "rock.dds"), originals_["env/rock.dds"]);
    EXPECT_EQ(file_bytes(game_ / "ui" / "ICON.DDS"), originals_["ui/ICON.DDS"]);
    EXPECT_TRUE(stored(kId).restored);
    // Fixes the order of the keys in the reply. The 52 characters are 15 up to the id, 23 for the
    // id, 3 for the punctuation and 11 of the next key.
    EXPECT_EQ(json::dump_compact(to_json_value(*r)).substr(0, 52),
              R"({"session_id":"session_20250131_142501","files_resto)");

    // Again: every file is the original already, which counts as restored.
    r = restore_texture_backup_impl(kId);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->files_restored, 2u);
    EXPECT_TRUE(r->errors.empty());
}

TEST_F(TextureRestore, InterruptedRunRestoresWhatWasReplaced) {
    // The digest of the game file decides what happens to a record. With the optimized digest the
    // file is replaced, with the original digest it counts as restored already, and with any other
    // it is left alone and reported.
    auto replaced = add_texture("a.dds");
    auto untouched = add_texture("b.dds", 9);
    // The run stopped after recording b.dds but before replacing it.
    write_bytes(game_ / "b.dds", originals_["b.dds"]);
    write_session(kId, {replaced, untouched});
    const auto r = restore_texture_backup_impl(kId);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->errors.empty());
    EXPECT_EQ(r->files_restored, 2u);
    EXPECT_EQ(file_bytes(game_ / "a.dds"), originals_["a.dds"]);
    EXPECT_EQ(file_bytes(game_ / "b.dds"), originals_["b.dds"]);
}

TEST_F(TextureRestore, RefusesBadIdsAndForeignManifests) {
    // One defect per id: the underscore one place off at the right total length, a letter among
    // the digits, a backslash for the underscore, a digit too few, and a climbing prefix. The
    // shape is checked before the lookup, so a well-formed but absent id gets the other message
    // below.
    for (const char* id : {"session_2025013_1425010", "session_2025013a_142501", "session_20250131\\142501",
                           "session_20250131_14250", "../session_20250131_142501"}) {
        EXPECT_EQ(restore_texture_backup_impl(id).error(), "Ungültige Backup-Session.") << id;
    }
    EXPECT_EQ(restore_texture_backup_impl(kId).error(),
              "Backup-Session 'session_20250131_142501' nicht gefunden.");

    const auto dir = write_session(kId, {});
    auto m = stored(kId);
    // The manifest must name the session whose folder it lies in, otherwise a manifest copied
    // between sessions would be applied to the wrong copies.
    m.session_id = "session_20250131_142502";
    ASSERT_TRUE(
        files::write_file_atomic(dir / "manifest.json", *serialize_backup_session_manifest_pretty(m)));
    EXPECT_EQ(restore_texture_backup_impl(kId).error(), "Backup-Manifest gehört zu einer anderen Session.");

    m.session_id = kId;
    // The target folder comes from a file that can be edited, so it has to pass the system folder
    // check again. The folder is created so that the refusal cannot be put down to its absence.
    m.target_folder = text::path_utf8(sim::host_path("C:\\Windows"));
    fs::create_directories(sim::host_path("C:\\Windows"));
    ASSERT_TRUE(
        files::write_file_atomic(dir / "manifest.json", *serialize_backup_session_manifest_pretty(m)));
    EXPECT_EQ(restore_texture_backup_impl(kId).error(), "Windows-Systemverzeichnis ist strikt gesperrt.");

    // An unreadable manifest fails with the reader's own message, passed on unchanged.
    ASSERT_TRUE(files::write_file_atomic(dir / "manifest.json", "{\"session_id\":1}"));
    EXPECT_EQ(restore_texture_backup_impl(kId).error(), "invalid type: integer `1`, expected a string");
}

TEST_F(TextureRestore, JunctionsAreRefused) {
    const auto real_session = texture_backups_dir() / "elsewhere";
    fs::create_directories(real_session);
    ASSERT_TRUE(platform::create_junction(texture_backups_dir() / kId, real_session));
    EXPECT_EQ(restore_texture_backup_impl(kId).error(),
              "Backup-Ordner ist umgeleitet und wird nicht verwendet.");
    // Frees the name, because write_session below needs a real folder there.
    fs::remove(texture_backups_dir() / kId);

    const auto real_game = game_;
    // From here the fixture's game folder is the junction, so write_session records the redirected
    // path as the target. The session has no records, and such a session normally succeeds, so the
    // failure must come from the folder itself.
    game_ = sim::host_path("D:\\Spiele\\Umweg");
    ASSERT_TRUE(platform::create_junction(game_, real_game));
    write_session(kId, {});
    EXPECT_FALSE(restore_texture_backup_impl(kId));
}

TEST_F(TextureRestore, PlantedRecordsNeverWriteOutsideTheGameFolder) {
    const auto outside = sim::host_path("D:\\Spiele\\outside.dds");
    // The outside file holds the same bytes as a rewritten texture. Its digest therefore matches
    // the planted records, and only the path checks stand between it and a replacement.
    write_bytes(outside, dds_bytes(32, 200));
    const auto outside_before = file_bytes(outside);
    auto climb = add_texture("x.dds");
    climb.relative_path = "../outside.dds";
    // The backup name is recomputed to fit the changed path, so the entry is refused for its path
    // and not for a mismatched name. The next two records do the same with a rooted path and a
    // drive-relative one.
    climb.backup_rel_path = backup_file_name(climb.relative_path);
    climb.optimized_sha256 = texture_sha256_hex(outside_before);
    auto absolute = climb;
    absolute.relative_path = "\\outside.dds";
    absolute.backup_rel_path = backup_file_name(absolute.relative_path);
    auto drive = climb;
    drive.relative_path = "D:outside.dds";
    drive.backup_rel_path = backup_file_name(drive.relative_path);
    auto png = add_texture("picture.png");
    auto wrong_backup = add_texture("w.dds");
    // Here the path is fine and the backup name alone makes the entry invalid.
    wrong_backup.backup_rel_path = "..";
    // A folder of the game that is a junction to the outside.
    fs::create_directories(sim::host_path("D:\\Draussen"));
    write_bytes(sim::host_path("D:\\Draussen\\t.dds"), dds_bytes(32, 200));
    ASSERT_TRUE(platform::create_junction(game_ / "jump", sim::host_path("D:\\Draussen")));
    // The path is well formed and add_texture writes through the junction, so name and digest both
    // fit. Only the file's real location gives it away, hence the different message.
    auto through = add_texture("jump/t.dds");
    // A valid record at the end shows that refused entries do not stop the ones after them.
    auto upper = add_texture("UPPER.DDS");

    write_session(kId, {climb, absolute, drive, png, wrong_backup, through, upper});
    const auto r = restore_texture_backup_impl(kId);
    ASSERT_TRUE(r);
    // The errors follow the order of the records and start with the path as it stands in the
    // record.
    EXPECT_EQ(r->errors, (std::vector<std::string>{
                             "../outside.dds: ungültiger Eintrag im Backup, übersprungen",
                             "\\outside.dds: ungültiger Eintrag im Backup, übersprungen",
                             "D:outside.dds: ungültiger Eintrag im Backup, übersprungen",
                             "picture.png: ungültiger Eintrag im Backup, übersprungen",
                             "w.dds: ungültiger Eintrag im Backup, übersprungen",
                             "jump/t.dds: Datei liegt nicht im Spielordner, übersprungen",
                         }));
    EXPECT_EQ(r->files_restored, 1u);
    EXPECT_EQ(file_bytes(outside), outside_before);
    EXPECT_EQ(file_bytes(game_ / "UPPER.DDS"), originals_["UPPER.DDS"]);
    // A session with errors stays unmarked even though one file was restored.
    EXPECT_FALSE(stored(kId).restored);
}

TEST_F(TextureRestore, ChangedGameFilesAndDamagedCopiesAreLeftAlone) {
    auto updated = add_texture("updated.dds");
    auto damaged = add_texture("damaged.dds");
    auto not_dds = add_texture("notdds.dds");
    const auto dir = write_session(kId, {updated, damaged, not_dds});
    // Neither the original nor the rewritten bytes, as after a game update: writing the old
    // original over it would undo that update.
    const auto patch = dds_bytes(16, 99);
    write_bytes(game_ / "updated.dds", patch);
    // Still a valid DDS file, but filled with 3 instead of 1, so only the digest reveals the
    // damage.
    write_bytes(dir / "files" / "damaged.dds", dds_bytes(64, 3));
    // A copy with the right digest that is no DDS file at all.
    const std::vector<std::uint8_t> junk(100, 7);
    write_bytes(dir / "files" / "notdds.dds", junk);
    auto m = stored(kId);
    // The third record is `not_dds`. With its digest adjusted the copy passes the hash comparison,
    // and the DDS check alone has to refuse it; the message is the same as for a wrong digest.
    m.records[2].original_sha256 = texture_sha256_hex(junk);
    ASSERT_TRUE(
        files::write_file_atomic(dir / "manifest.json", *serialize_backup_session_manifest_pretty(m)));

    const auto r = restore_texture_backup_impl(kId);
    ASSERT_TRUE(r);
    EXPECT_EQ(
        r->errors,
        (std::vector<std::string>{
            "updated.dds: seit der Optimierung verändert (z. B. Spiel-Update), übersprungen",
            "damaged.dds: Backup-Datei beschädigt oder verändert (SHA-256 stimmt nicht), nicht geschrieben",
            "notdds.dds: Backup-Datei beschädigt oder verändert (SHA-256 stimmt nicht), nicht geschrieben"}));
    EXPECT_EQ(r->files_restored, 0u);
    EXPECT_EQ(r->sha256_verified_count, 0u);
    EXPECT_EQ(file_bytes(game_ / "updated.dds"), patch);
    EXPECT_FALSE(stored(kId).restored);

    fs::remove(dir / "files" / "damaged.dds");
    const auto again = restore_texture_backup_impl(kId);
    ASSERT_TRUE(again);
    // Index 1 is again `damaged.dds`, because the errors keep the record order. Only the fixed
    // start of the message is compared.
    EXPECT_TRUE(again->errors[1].starts_with("Backup fehlt für damaged.dds: ")) << again->errors[1];
}

// Nothing to restore means no errors, and that is enough to set the flag.
TEST_F(TextureRestore, EmptySessionIsMarkedRestored) {
    write_session(kId, {});
    const auto r = restore_texture_backup_impl(kId);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->files_restored, 0u);
    EXPECT_TRUE(stored(kId).restored);
}

// The older session is written first, so creation order alone would give the wrong list. One extra
// folder holds a manifest without its required fields, the other none at all; both are passed over
// without an error.
TEST_F(TextureRestore, ListingSkipsBrokenManifestsAndPutsTheLatestFirst) {
    write_session("session_20250131_142501", {}, "2025-01-31T14:25:09+00:00");
    write_session("session_20250201_080000", {}, "2025-02-01T08:00:03+00:00");
    fs::create_directories(texture_backups_dir() / "broken");
    write_bytes(texture_backups_dir() / "broken" / "manifest.json", {'{', '}'});
    fs::create_directories(texture_backups_dir() / "empty");
    const auto list = list_texture_backups();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].session_id, "session_20250201_080000");
    EXPECT_EQ(list[1].session_id, "session_20250131_142501");
}

} // namespace
} // namespace zz::textures
