// An apps list as the host answers it, through everything the apps screens
// and card derive from it, in both languages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/features/apps/apps_model.h"
#include "app/features/apps/apps_texts.h"

using namespace velmarin;
using namespace velmarin::apps;

// Keeps the list entries that convert to an app, then runs the text and state functions over them
// and drops the results. The run fails only by a crash or an exception that leaves this function.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = jsonkit::parse(text);
    // Input that is not a JSON array ends here, so the functions below see only lists, the empty
    // one included.
    if (!parsed || !parsed->is_array()) return 0;
    std::vector<models::AppView> apps;
    for (const auto& entry : *parsed) {
        if (!entry.is_object()) continue;
        // A rejected entry is dropped and the rest of the list is still used. Only the conversion
        // is guarded: an exception from the functions below ends the run.
        try {
            apps.push_back(models::AppView::fromJson(entry));
        } catch (const std::exception&) {
        }
    }
    const l10n::AppLocalizations languages[] = {l10n::AppLocalizations(l10n::Language::en),
                                                l10n::AppLocalizations(l10n::Language::de)};
    const CardState list = cardStateFor(apps);
    // Null when no app is the card's subject, hence the fallbacks below. The list must not change
    // from here on, as the subject is read through this pointer.
    const models::AppView* subject = cardSubjectOf(apps);
    for (const auto& t : languages) {
        (void)cardSentence(t, list, subject ? subject->startDeadline : std::nullopt,
                           subject ? subject->message : std::nullopt,
                           subject ? std::optional<std::string>(subject->name) : std::nullopt,
                           static_cast<int64_t>(apps.size()), std::string("port 1"),
                           subject ? subject->connectedClients : std::nullopt);
        (void)cardActionLabel(t, list);
        for (const models::AppView& app : apps) {
            (void)appUnitSubtitle(t, app);
            (void)appStateSentence(t, app);
            (void)remedyLine(t, remedyFor(app), app.name, firstMissingVolume(app));
            (void)storageSentence(t, storageStateFor(app), app.name);
            (void)stopConfirmation(t, stopConfirmationFor(app), app.name, firstMissingVolume(app));
            // Both in-flight values for both actions, so that disabled reasons which depend on a
            // running request are reached too.
            for (bool inFlight : {false, true})
                for (const ActionState& a :
                     {startAvailability(app, inFlight), stopAvailability(app, inFlight)})
                    if (a.reason) (void)disabledSentence(t, *a.reason, app.name);
        }
    }
    // These take no language, so once per app is enough.
    for (const models::AppView& app : apps) {
        (void)cardGlyph(cardStateFor({app}));
        (void)memorySentence(app);
        for (const auto& e : app.endpoints)
            (void)endpointLine(e);
        for (const auto& c : app.ceremonies)
            (void)recipeUrlFor(c);
        if (app.spec) (void)definitionText(*app.spec);
    }
    return 0;
}
