// Identities, delegations, sealed store, group extensions and rules.
