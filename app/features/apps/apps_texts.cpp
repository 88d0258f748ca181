#include "app/features/apps/apps_texts.h"

namespace velmarin::apps {

using models::AppView;

std::string machineName(const Texts& t) {
    return t.appsMachineName();
}

std::string cardSentence(const Texts& t, CardState state,
                         std::optional<std::chrono::microseconds> startDeadline,
                         const std::optional<std::string>& reason,
                         const std::optional<std::string>& name, int64_t count,
                         const std::optional<std::string>& endpoint,
                         std::optional<int64_t> connected) {
    const std::string n = name.value_or("");
    switch (state) {
        case CardState::absent:
            return "";
        case CardState::noUnits:
            return t.appsCardNoUnits();
        case CardState::idle:
            return t.appsCardIdle(count);
        case CardState::starting:
            if (!startDeadline) return t.appsCardStarting(n);
            return t.appsCardStartingDeadline(
                n, std::to_string(
                       std::chrono::duration_cast<std::chrono::seconds>(*startDeadline).count()));
        case CardState::ready: {
            std::string s = t.appsCardReady(n);
            if (endpoint && !endpoint->empty()) s += " · " + *endpoint;
            if (connected) s += t.appsCardReadyConnected(std::to_string(*connected));
            return s;
        }
        case CardState::draining:
            return t.appsCardDraining(n);
        case CardState::noCapacity:
            return t.appsCardNoCapacity(n);
        case CardState::noMachine:
            return t.appsMachineOffline(machineName(t));
        case CardState::ceremonyOutstanding:
            return t.appsCardCeremony();
        case CardState::storageMissing:
            return t.appsCardStorageMissing(n);
        case CardState::failedToStart:
            if (!reason || reason->empty()) return t.appsCardFailed(n);
            return t.appsCardFailedReason(n, *reason);
    }
    return "";
}

std::string unitSubtitle(const Texts& t, UnitPhase phase, const std::optional<std::string>& raw) {
    switch (phase) {
        case UnitPhase::pending:
            return t.appsUnitPending();
        case UnitPhase::verified:
            return t.appsUnitVerified();
        case UnitPhase::degraded:
            return t.appsUnitDegraded();
        case UnitPhase::ceremonyRequired:
            return t.appsUnitCeremony();
        case UnitPhase::unverifiable:
            return t.appsUnitUnverifiable();
        case UnitPhase::machineUnreachable:
            return t.appsUnitMachineUnreachable();
        case UnitPhase::invalid:
            return t.appsUnitInvalid();
        case UnitPhase::unknown:
            break;
    }
    return raw && !raw->empty() ? t.appsUnitUnknownRaw(*raw) : t.appsUnitUnknown();
}

std::string appStateSentence(const Texts& t, const AppView& app) {
    return cardSentence(t, cardStateFor({app}), app.startDeadline, app.message, app.name, 1);
}

std::string appUnitSubtitle(const Texts& t, const AppView& app) {
    if (sessionPhaseOf(app.phase) != SessionPhase::unknown &&
        cardStateFor({app}) != CardState::idle)
        return appStateSentence(t, app);
    return unitSubtitle(t, unitPhaseOf(app.unitPhase), app.unitPhase);
}

std::string disabledSentence(const Texts& t, DisabledReason reason, const std::string& name) {
    switch (reason) {
        case DisabledReason::alreadyRunning:
            return t.appsDisabledRunning(name);
        case DisabledReason::unitInvalid:
            return t.appsDisabledInvalid();
        case DisabledReason::unitUnverifiable:
            return t.appsDisabledUnverifiable();
        case DisabledReason::machineOffline:
            return t.appsMachineOffline(machineName(t));
        case DisabledReason::ceremonyOutstanding:
            return t.appsDisabledCeremony();
        case DisabledReason::requestInFlight:
            return t.appsDisabledInFlight();
        case DisabledReason::alreadyStopping:
            return t.appsDisabledStopping();
    }
    return "";
}

std::optional<std::string> remedyLine(const Texts& t, Remedy remedy, const std::string& name,
                                      const std::optional<std::string>& volume) {
    switch (remedy) {
        case Remedy::none:
            return std::nullopt;
        case Remedy::wakeTheMachine:
            return t.appsRemedyWake();
        case Remedy::raiseTheCap:
            return t.appsRemedyRaiseCap(machineName(t));
        case Remedy::freeMemory:
            return t.appsRemedyFreeMemory();
        case Remedy::doTheCeremony:
            return t.appsRemedyCeremony();
        case Remedy::fixTheStorage:
            return volume ? t.appsRemedyStorageVolume(*volume) : t.appsRemedyStorage();
        case Remedy::itIsTheUnitsConfig:
            return t.appsRemedyConfig();
        case Remedy::noneAvailable:
            return t.appsRemedyNone(name);
    }
    return std::nullopt;
}

std::string storageSentence(const Texts& t, StorageState storage, const std::string& name) {
    switch (storage) {
        case StorageState::present:
            return t.appsStoragePresent();
        case StorageState::missing:
            return t.appsStorageMissing(name);
        case StorageState::unknown:
            break;
    }
    return t.appsStorageUnknown();
}

std::optional<std::string> memorySentence(const AppView& app) {
    const models::Condition* c = app.condition("Admitted");
    if (c == nullptr || c->status != false || !c->message || c->message->empty())
        return std::nullopt;
    return *c->message;
}

StopConfirmation stopConfirmation(const Texts& t, StopConfirmationVariant variant,
                                  const std::string& name,
                                  const std::optional<std::string>& volume) {
    if (variant == StopConfirmationVariant::ordinary)
        return {t.appsStopTitle(name), t.appsStopOrdinary(), false};
    return {t.appsStopTitle(name),
            volume ? t.appsStopDataLossVolume(*volume) : t.appsStopDataLoss(), true};
}

std::optional<std::string> cardActionLabel(const Texts& t, CardState state) {
    switch (state) {
        case CardState::noUnits:
            return t.appsActionSeeHow();
        case CardState::idle:
            return t.appsActionStart();
        case CardState::ready:
            return t.appsActionStop();
        case CardState::ceremonyOutstanding:
            return t.appsActionSteps();
        case CardState::noCapacity:
        case CardState::storageMissing:
        case CardState::failedToStart:
            return t.appsActionDetails();
        default:
            return std::nullopt;
    }
}

std::string endpointLine(const models::AppEndpoint& endpoint) {
    return endpoint.name + " · port " + std::to_string(endpoint.port) + " · " + endpoint.protocol;
}

std::optional<std::string> firstMissingVolume(const AppView& app) {
    if (app.missingVolumes.empty()) return std::nullopt;
    return app.missingVolumes.front();
}

std::string definitionText(const jsonkit::Value& value) {
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += key + ": " + definitionText(member);
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i != 0) out += ", ";
            out += definitionText(value[i]);
        }
        return out + "]";
    }
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

}  // namespace velmarin::apps
