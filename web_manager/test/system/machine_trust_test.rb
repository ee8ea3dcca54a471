require "application_system_test_case"

# An administrator lets a trusted machine whose credential was lost enrol again, in the
# browser, with the forms' CSRF tokens checked as in production.
class MachineTrustTest < ApplicationSystemTestCase
  # Rows of its own, removed afterwards: the other browser round starts from an empty list.
  self.fixture_table_names = []
  self.use_transactional_tests = false

  setup do
    Capybara.default_max_wait_time = 15
    @forgery_protection = ActionController::Base.allow_forgery_protection
    ActionController::Base.allow_forgery_protection = true
    @user = User.create!(username: "trust-admin", full_name: "Trust Admin", password: "secret-pass")
    @machine = Machine.create!(name: "lab-pc-07", peerip: "127.0.0.7", port: 0, agenttype: 0, status: 1)
    MachineCredential.create!(machine: @machine.id, credential: "salt$hash", created_at: "2026-03-04 05:06:07")
  end

  teardown do
    ActionController::Base.allow_forgery_protection = @forgery_protection
    MachineCredential.where(machine: @machine.id).delete_all if @machine
    @machine&.destroy
    @user&.destroy
  end

  test "an administrator allows a trusted machine to enrol again" do
    visit sign_in_path
    fill_in "User name", with: "trust-admin"
    fill_in "Password", with: "secret-pass"
    click_on "Sign in"
    assert_selector "h1", text: "Machines"

    click_on "lab-pc-07"
    within("#trust") do
      assert_selector ".badge", text: "trusted"
      assert_text "Enrolled on the trusted link since 2026-03-04 05:06:07."
    end
    screenshot("machine_trusted")

    # Answering no to the question keeps the credential.
    dismiss_confirm(/Let lab-pc-07 enrol again/) { click_on "Allow re-enrolment" }
    assert_selector "#trust .badge", text: "trusted"
    assert MachineCredential.exists?(machine: @machine.id)

    accept_confirm { click_on "Allow re-enrolment" }
    assert_selector ".flash.notice", text: "Machine #{@machine.id} (lab-pc-07) may enrol again with the enrolment secret."
    within("#trust") do
      assert_selector ".badge", text: "not enrolled"
      assert_no_button "Allow re-enrolment"
    end
    refute MachineCredential.exists?(machine: @machine.id)
    screenshot("machine_reenrolment_allowed")
  end
end
