-- The demo school's booking platform account. The address points to a reserved example host;
-- scripts/demo points it at its local demo platform (tools/demo_platform), which accepts
-- exactly this demo login. The platform password is stored as the school's application
-- stores it: in clear text.

INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'EcommerceURL', 'https://platform.skischule-sonnberg.example/interfaces');
INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'EcommerceUsername', 'skischule-sonnberg');
INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'EcommercePassword', 'demo-platform-2026');
